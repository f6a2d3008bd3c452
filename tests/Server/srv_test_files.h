// Small helpers of the host's tests that need neither the host nor a model:
// files, texts and free ports.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "pl_sock.h"

// The scratch folder stands for the program's folder: settings and logs lie there.
inline std::string srvt_Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

inline std::string srvt_ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline int srvt_Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A port of 127.0.0.1 that is free now.
inline int srvt_FreePort() {
  pl_SockStartup();
  const int s = pl_SockTcp();
  pl_SockBind(s, PL_INADDR_LOOPBACK, 0);
  const int port = pl_SockLocalPort(s);
  pl_SockClose(s);
  pl_SockCleanup();
  return port;
}
