// Keyword, operator and type word tables of the script language. The order
// matters: operators are matched in table order ("==" before "="), and the
// numbers are the table positions.
#include "evt.h"

const char* const evt_Keywords[EVT_KEYWORD_COUNT + 1] = {
    nullptr, "while", "if", "return", "else", "#include", "#singlestep", "#normalstep", "#multistep",
};

const char* const evt_Operators[EVT_OPERATOR_COUNT + 1] = {
    nullptr, "==", "=", "++", "+", "--", "-", "!=", "{", "}", ";", ",", "(", ")", "\"", "//",
    "<=", "<", ">=", ">", "/", "*", "||", "&&", "|", "&", " ", "[", "]", ".",
};

const evt_TypeWord evt_TypeWords[6] = {
    {"int", EVT_INT}, {"float", EVT_FLOAT}, {"void", EVT_VOID},
    {"string", EVT_STRING}, {"byte", EVT_BYTE}, {"char", EVT_CHAR},
};
