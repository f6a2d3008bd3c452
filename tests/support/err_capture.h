// The real error handler for tests: opened with message boxes only, and every
// box routed into a list the tests read, so err_Message texts can be checked.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "err.h"
#include "pl_sys.h"

inline std::vector<std::string>& err_Captured() {
  static std::vector<std::string> messages;
  return messages;
}

namespace err_capture {
inline int Box(const char* text, const char*, unsigned) {
  err_Captured().emplace_back(text);
  return PL_IDOK;
}
inline void NoExit() {}
struct Handler : ::testing::Environment {
  void SetUp() override {
    pl_SetMessageBoxHook(Box);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
  }
  void TearDown() override {
    err_Close();
    pl_SetMessageBoxHook(nullptr);
  }
};
inline ::testing::Environment* const handler = ::testing::AddGlobalTestEnvironment(new Handler);
}  // namespace err_capture
