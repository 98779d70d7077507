// Texts with numbers in them, the way the tool's resource strings expect: "%d / %d — %s", "%.1f KB", and
// decimal numbers with the user's decimal separator, written and parsed without the C library's locale.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qf {

// One argument of Format: an integer, a floating-point number or a text.
class TFormatArg {
public:
    enum TKind : uint8_t { fkSigned, fkUnsigned, fkFloat, fkText };

    template <std::integral T>
    requires(!std::same_as<T, char>) TFormatArg(T v) {
        if constexpr (std::is_signed_v<T>) {
            Kind = fkSigned;
            Signed = v;
        } else {
            Kind = fkUnsigned;
            Unsigned = v;
        }
    }
    TFormatArg(double v) : Kind(fkFloat), Float(v) {}
    TFormatArg(float v) : Kind(fkFloat), Float(v) {}
    TFormatArg(std::string_view v) : Kind(fkText), Text(v) {}
    TFormatArg(const std::string& v) : Kind(fkText), Text(v) {}
    TFormatArg(const char* v) : Kind(fkText), Text(v ? v : "") {}

    TKind Kind;
    int64_t Signed = 0;
    uint64_t Unsigned = 0;
    double Float = 0;
    std::string_view Text;
};

// Fills a format text: "%%" is a percent sign; "%[-][width][.precision]type" takes the next argument, with
// the types d (integer; the precision is the least number of digits, padded with zeros: "%2.2d" gives "05"),
// s (text; the precision is the most characters taken) and f (fixed decimals, two when no precision is given,
// a tie rounded away from zero, the given decimal separator). The width pads with blanks on the left, or on
// the right after "-"; widths and precisions count characters, not bytes. A specifier that cannot be filled
// (unknown type, no argument left) is copied as it stands.
std::string FormatArgs(std::string_view fmt, std::span<const TFormatArg> args, std::string_view decimalSep);

// The decimal separator that Format and TryStrToFloat use: the user's (UserDecimalSeparator, read at first
// use) until SetDecimalSeparator replaces it.
std::string DecimalSeparator();
void SetDecimalSeparator(const std::string& sep);

template <typename... T> std::string Format(std::string_view fmt, const T&... args) {
    const std::array<TFormatArg, sizeof...(T)> list{TFormatArg(args)...};
    return FormatArgs(fmt, list, DecimalSeparator());
}

// A decimal number with the given separator: optional sign, digits with at most one separator, optional
// exponent; blanks around it are allowed. A point is not accepted when the separator is something else, nor
// is "inf" or "nan". False, and Value unchanged, when the text is no such number.
bool TryStrToFloat(std::string_view text, double& value, std::string_view decimalSep);
bool TryStrToFloat(std::string_view text, double& value);

// The first Count characters of a UTF-8 text, never cutting a character in two.
std::string_view Utf8Prefix(std::string_view s, size_t count);
// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool IsValidUtf8(std::string_view s);

// ASCII letters only; every other byte, UTF-8 sequences included, stays as it is.
std::string LowerAscii(std::string_view s);
std::string UpperAscii(std::string_view s);
// Without the blanks and control characters (every byte up to the space) at both ends.
std::string TrimControl(std::string_view s);
// For a terminal: control characters (C0 but tab and, when kept, line feed; DEL; C1 in UTF-8) as "\xHH" or
// "\u00HH", so that a file name cannot move the cursor or change the colours; everything else unchanged.
std::string EscapeControlChars(std::string_view s, bool keepLineFeeds);

// A decimal 32-bit integer with an optional sign; false, and Value unchanged, for anything else (blanks,
// other characters, a number out of range).
bool TryStrToInt(std::string_view text, int32_t& value);

} // namespace qf
