// Format, the decimal separator of the user and number parsing without the C library's locale.
#include "config/TextFormat.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/Platform.h"

namespace qf {

namespace {

// DecimalSeparator and SetDecimalSeparator both take this lock, so a first read on one thread and
// a set on another cannot race over Separator.
std::mutex SeparatorLock;
bool SeparatorSet = false;
std::string Separator;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t CharCount(std::string_view s) {
    // A character starts at every byte that is not a continuation byte, so "é" in UTF-8 counts 1
    // and a stray continuation byte counts 0.
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

void Pad(std::string& out, std::string_view text, size_t width, bool left) {
    size_t chars = CharCount(text);
    // Width counts characters, not bytes, and text already wider is never cut; left puts the
    // blanks after the text.
    size_t fill = width > chars ? width - chars : 0;
    if (!left) out.append(fill, ' ');
    out.append(text);
    if (left) out.append(fill, ' ');
}

// The sign comes apart from the magnitude so the lowest int64 value can be shown; precision is a
// minimum digit count filled with zeros after the sign: -5 with precision 3 gives "-005".
std::string IntegerText(bool negative, uint64_t magnitude, int precision) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
    std::string digits(buf, r.ptr);
    std::string s = negative ? "-" : "";
    if (precision > 0 && digits.size() < static_cast<size_t>(precision))
        s.append(static_cast<size_t>(precision) - digits.size(), '0');
    return s + digits;
}

std::string FloatShortest(double v) {
    if (std::isnan(v)) return "Nan";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Fixed decimals, a tie rounded away from zero on the (almost) exact decimal expansion: 1.25 gives "1.3"
// where printf gives "1.2", 2.675 (really 2.67499...) gives "2.67".
std::string FixedText(double v, int precision, std::string_view sep) {
    if (std::isnan(v)) return "Nan";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
    constexpr int extra = 20;
    char buf[400 + 64 + extra];
    // Twenty digits beyond the kept ones let the first dropped digit come from the exact decimal
    // expansion; if the buffer is too small the shortest form is used instead.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, precision + extra);
    if (r.ec != std::errc()) return FloatShortest(v);
    std::string s(buf, r.ptr);
    size_t dot = s.find('.');
    std::string digits = s.substr(0, dot) + s.substr(dot + 1, static_cast<size_t>(precision));
    size_t intLen = dot;
    // Only the first dropped digit decides, and "5" or more rounds the magnitude up with carries:
    // 9.96 to one decimal keeps "99", sees 6, carries to "00", prepends "1" and widens the integer
    // part, giving "10.0".
    if (s[dot + 1 + static_cast<size_t>(precision)] >= '5') {
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0) {
            digits.insert(digits.begin(), '1');
            ++intLen;
        } else {
            ++digits[i - 1];
        }
    }
    // A result of all zeros drops the minus: -0.001 with 2 decimals gives "0.00".
    bool zero = digits.find_first_not_of('0') == std::string::npos;
    std::string out = v < 0 && !zero ? "-" : "";
    out += digits.substr(0, intLen);
    if (precision > 0) {
        out += sep;
        out += digits.substr(intLen);
    }
    return out;
}

} // namespace

// Each "%[-][width][.precision]type" with type d, s or f in either case takes the next argument in
// order, and "%%" gives "%". A spec with another type, or with no argument left, is copied as
// written and takes none, so "%x" stays "%x".
std::string FormatArgs(std::string_view fmt, std::span<const TFormatArg> args, std::string_view decimalSep) {
    std::string out;
    out.reserve(fmt.size() + 16);
    size_t next = 0;
    size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        size_t start = i++;
        bool left = false;
        if (i < fmt.size() && fmt[i] == '-') {
            left = true;
            ++i;
        }
        size_t width = 0;
        while (i < fmt.size() && IsDigit(fmt[i]))
            width = std::min<size_t>(width * 10 + static_cast<size_t>(fmt[i++] - '0'), 1000);
        int precision = -1;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            precision = 0;
            while (i < fmt.size() && IsDigit(fmt[i]))
                precision = std::min(precision * 10 + (fmt[i++] - '0'), 1000);
        }
        char type = i < fmt.size() ? static_cast<char>(fmt[i] | 0x20) : '\0';
        bool known = type == 'd' || type == 's' || type == 'f';
        if (!known || next >= args.size()) {
            size_t end = i < fmt.size() ? i + 1 : i;
            out.append(fmt.substr(start, end - start));
            i = end;
            continue;
        }
        ++i;
        const TFormatArg& a = args[next++];
        std::string text;
        switch (type) {
        case 'd':
            // Negating through uint64 gives the magnitude of INT64_MIN without signed overflow; a
            // text argument under %d is printed as it is.
            if (a.Kind == TFormatArg::fkSigned)
                text = IntegerText(a.Signed < 0,
                                   a.Signed < 0 ? 0 - static_cast<uint64_t>(a.Signed)
                                                : static_cast<uint64_t>(a.Signed),
                                   precision);
            else if (a.Kind == TFormatArg::fkUnsigned)
                text = IntegerText(false, a.Unsigned, precision);
            else if (a.Kind == TFormatArg::fkFloat) {
                // A float under %d is truncated toward zero: -3.7 gives "-3", and -0.5 gives "0"
                // with no minus because u is 0.
                double t = std::trunc(a.Float);
                bool neg = t < 0;
                double m = std::fabs(t);
                // Beyond 2^64 (or NaN) there is no integer to show.
                uint64_t u = m < 18446744073709551616.0 ? static_cast<uint64_t>(m) : 0;
                text = IntegerText(neg && u != 0, u, precision);
            } else
                text = std::string(a.Text);
            break;
        case 's':
            // For text, precision cuts to that many UTF-8 characters, not bytes; numbers under %s
            // ignore precision.
            if (a.Kind == TFormatArg::fkText)
                text =
                    std::string(precision >= 0 ? Utf8Prefix(a.Text, static_cast<size_t>(precision)) : a.Text);
            else if (a.Kind == TFormatArg::fkSigned)
                text = IntegerText(
                    a.Signed < 0,
                    a.Signed < 0 ? 0 - static_cast<uint64_t>(a.Signed) : static_cast<uint64_t>(a.Signed), 0);
            else if (a.Kind == TFormatArg::fkUnsigned)
                text = IntegerText(false, a.Unsigned, 0);
            else
                text = FloatShortest(a.Float);
            break;
        default: { // 'f'
            // %f shows 2 decimals by default and never more than 50; a text argument is copied
            // unchanged.
            int decimals = precision < 0 ? 2 : std::min(precision, 50);
            double v = a.Kind == TFormatArg::fkFloat      ? a.Float
                       : a.Kind == TFormatArg::fkSigned   ? static_cast<double>(a.Signed)
                       : a.Kind == TFormatArg::fkUnsigned ? static_cast<double>(a.Unsigned)
                                                          : 0.0;
            if (a.Kind == TFormatArg::fkText)
                text = std::string(a.Text);
            else
                text = FixedText(v, decimals, decimalSep);
            break;
        }
        }
        Pad(out, text, width, left);
    }
    return out;
}

// The loop stops at the lead byte of character count + 1, so the last kept character keeps its
// continuation bytes: "héllo" with 2 gives "hé", three bytes.
std::string_view Utf8Prefix(std::string_view s, size_t count) {
    size_t i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == 0) break;
            --count;
        }
    }
    return s.substr(0, i);
}

// Rejects stray continuation bytes, lead bytes C0, C1 and F5 up, cut-off sequences, overlong
// forms, UTF-16 surrogates and code points above 10FFFF; an empty string is valid.
bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

std::string DecimalSeparator() {
    std::lock_guard<std::mutex> guard(SeparatorLock);
    // The platform is asked once; later calls return the cached copy until SetDecimalSeparator
    // replaces it.
    if (!SeparatorSet) {
        Separator = UserDecimalSeparator();
        SeparatorSet = true;
    }
    return Separator;
}

void SetDecimalSeparator(const std::string& sep) {
    std::lock_guard<std::mutex> guard(SeparatorLock);
    Separator = sep.empty() ? "." : sep;
    SeparatorSet = true;
}

// An empty separator means "."; only blanks and tabs are trimmed, and value stays unchanged on
// every false return.
bool TryStrToFloat(std::string_view text, double& value, std::string_view decimalSep) {
    if (decimalSep.empty()) decimalSep = ".";
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    text = text.substr(b, e - b);

    // Rebuild the number in the one form from_chars reads, checking its shape on the way.
    std::string s;
    size_t i = 0;
    // Accepted are a sign, digits with at most one separator and an optional exponent with digits;
    // "+" is dropped since from_chars takes no plus sign. With separator ",", " -1,5e3 " becomes
    // "-1.5e3", while "1.5" fails at the "." and "inf" fails for lack of digits.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') s += '-';
        ++i;
    }
    size_t mantissaDigits = 0;
    bool seenSep = false;
    while (i < text.size()) {
        if (IsDigit(text[i])) {
            s += text[i++];
            ++mantissaDigits;
        } else if (!seenSep && text.substr(i, decimalSep.size()) == decimalSep) {
            s += '.';
            seenSep = true;
            i += decimalSep.size();
        } else {
            break;
        }
    }
    if (mantissaDigits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        s += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) s += text[i++];
        size_t expDigits = 0;
        while (i < text.size() && IsDigit(text[i])) {
            s += text[i++];
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    if (i != text.size()) return false;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // A value beyond the double range makes from_chars report an error, so "1e999" gives false.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}

bool TryStrToFloat(std::string_view text, double& value) {
    return TryStrToFloat(text, value, DecimalSeparator());
}

// No blanks are allowed; "" and a lone sign give false, and value stays unchanged on failure.
bool TryStrToInt(std::string_view text, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) return false;
        v = v * 10 + (text[i] - '0');
        // The bound is max + 1 so "-2147483648" survives until the sign is applied, and stopping
        // there keeps int64 from overflowing on long digit runs; "2147483648" then fails the final
        // range test.
        if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return false;
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(v);
    return true;
}

std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string UpperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string EscapeControlChars(std::string_view s, bool keepLineFeeds) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\t' && !(c == '\n' && keepLineFeeds)) || c == 0x7F) {
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 15];
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            const auto d = static_cast<unsigned char>(s[++i]);
            out += "\\u00";
            out += Hex[d >> 4];
            out += Hex[d & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Every byte up to 0x20 goes from both ends, NUL, CR and LF included; the same bytes inside the
// text stay.
std::string TrimControl(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

} // namespace qf
