// Feeds arbitrary bytes to the exporter's web configuration parser. It must
// never crash or hang, and a configuration it takes must be one that keeps
// its promises: no TLS below 1.2, certificate and key together, only
// bcrypt hashes of a cost that can be paid, a hash for unknown users of the
// highest cost exactly when there are users, headers that cannot split an
// answer.

#include "fuzzcheck.h"
#include "webconfig.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

int costOf(const std::string &hash)
{
    return (hash[4] - '0') * 10 + (hash[5] - '0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    WebConfig config;
    std::string error;
    if (!WebConfig::parse(text, "/etc/quillrun", config, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(config.minVersion >= WebConfig::Tls12);
    FUZZ_CHECK(config.maxVersion == 0 || config.maxVersion >= config.minVersion);
    if (config.tls) {
        FUZZ_CHECK(!config.certFile.empty() && !config.keyFile.empty());
        FUZZ_CHECK(!config.cipherList.empty());
    }
    int highest = 0;
    for (const auto &user : config.users) {
        FUZZ_CHECK(!user.first.empty() && user.first.find(':') == std::string::npos);
        FUZZ_CHECK(user.second.size() == 60 && user.second.compare(0, 2, "$2") == 0);
        const int cost = costOf(user.second);
        FUZZ_CHECK(cost >= 4 && cost <= WebConfig::highestCost);
        highest = std::max(highest, cost);
    }
    FUZZ_CHECK(config.users.empty() == config.unknownUserHash.empty());
    if (!config.users.empty())
        FUZZ_CHECK(costOf(config.unknownUserHash) == highest);
    for (const auto &header : config.headers) {
        FUZZ_CHECK(!header.first.empty());
        FUZZ_CHECK(header.first.find_first_of(" \t\r\n:") == std::string::npos);
        FUZZ_CHECK(header.second.find_first_of("\r\n") == std::string::npos);
    }
    return 0;
}
