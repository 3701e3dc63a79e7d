#pragma once
// Reading the host's numbered driver parameters.

#include <cstdint>
#include <string>

namespace norvane {

// An optional '+' or '-' and one or more decimal digits, nothing else, within
// the range of i32; otherwise 0x80000000 (kNoCustomParameter).
int32_t ParseCustomParameterInt(const std::string& text);

// "(none)" with nothing after it stands for an empty parameter.
bool IsNoneParameter(const std::string& text);

}  // namespace norvane
