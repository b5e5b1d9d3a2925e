// Feeds arbitrary bytes to the exporter's Authorization header parser as a
// header value. What it takes must be Basic credentials that, written out
// again in the canonical form, read back the same; and a value is never
// taken for a scheme other than Basic.

#include "basicauth.h"
#include "fuzzcheck.h"

#include <cstdint>
#include <string>
#include <strings.h>

namespace {

std::string base64(const std::string &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned value = unsigned(std::uint8_t(bytes[i])) << 16
            | unsigned(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += digits[value >> shift & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 2 == bytes.size();
        const unsigned value = unsigned(std::uint8_t(bytes[i])) << 16
            | (two ? unsigned(std::uint8_t(bytes[i + 1])) << 8 : 0u);
        out += digits[value >> 18 & 63];
        out += digits[value >> 12 & 63];
        out += two ? digits[value >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string value(reinterpret_cast<const char *>(data), size);
    const auto credentials = BasicAuth::parseHeader(value);
    if (!credentials)
        return 0;
    FUZZ_CHECK(value.size() >= 6 && strncasecmp(value.c_str(), "Basic ", 6) == 0);
    // A user name with a colon could not be told from its password.
    FUZZ_CHECK(credentials->user.find(':') == std::string::npos);
    const auto again = BasicAuth::parseHeader(
        "Basic " + base64(credentials->user + ':' + credentials->password));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->user == credentials->user);
    FUZZ_CHECK(again->password == credentials->password);
    return 0;
}
