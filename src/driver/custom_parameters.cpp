/*
 * Parses a host parameter as a signed 32-bit decimal. An empty string, a lone sign, any non-digit
 * or an out-of-range value gives kNoCustomParameter.
 */
#include "driver/custom_parameters.h"

#include "base/idriver.h"

namespace norvane {

int32_t ParseCustomParameterInt(const std::string& text) {
    size_t position = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        position = 1;
    }
    if (position == text.size()) {
        return kNoCustomParameter;
    }
    int64_t value = 0;
    for (; position < text.size(); ++position) {
        char c = text[position];
        if (c < '0' || c > '9') {
            return kNoCustomParameter;
        }
        value = value * 10 + (c - '0');
        // The bound is 2147483648 so that "-2147483648" can be read. "2147483648" passes here and
        // is refused after the sign is applied.
        if (value > 2147483648LL) {
            return kNoCustomParameter;  // beyond i32: refused rather than wrapped
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > 2147483647LL) {
        return kNoCustomParameter;
    }
    return static_cast<int32_t>(value);
}

bool IsNoneParameter(const std::string& text) {
    return text == "(none)";
}

}  // namespace norvane
