/*
 * Parses Basic Authorization headers and checks credentials with crypt_r. Each outcome is recorded
 * in one of two least-recently-used sets keyed by a SHA-256 digest. cached only looks a key up
 * under the mutex. verify runs crypt outside the lock, then files the key under its result. Each
 * Results pairs a map from digest to list position with a list of digests ordered by last use.
 */
#include "basicauth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <crypt.h>
#include <cstring>
#include <memory>

namespace {

// Any other character gives -1, '=' included, so padding anywhere but the end is refused.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard base64 with its padding; false on anything else.
bool decodeBase64(const std::string &text, std::string &out)
{
    // Unpadded base64 is refused here; empty text decodes to an empty string.
    if (text.size() % 4 != 0)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is counted only in the last quartet: "TQ==" gives 2 and "TWE=" gives 1.
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // A single '=' in third place with a digit after it, as in "TQ=A", is refused.
        if (pad == 1 && text[i + 2] == '=')
            return false;
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            // Padded places count as zero digits so the 24 bits still line up; "TQ==" gives 19 <<
            // 18 | 16 << 12, whose top byte is 'M'.
            const int digit = k >= 4 - pad ? 0 : base64Value(text[i + k]);
            if (digit < 0)
                return false;
            value = value << 6 | unsigned(digit);
        }
        out += char(value >> 16);
        if (pad < 2)
            out += char(value >> 8 & 0xFF);
        if (pad < 1)
            out += char(value & 0xFF);
    }
    return true;
}

} // namespace

std::optional<BasicAuth::Credentials> BasicAuth::parseHeader(const std::string &value)
{
    // The scheme is case-insensitive; one or more spaces follow it.
    if (value.size() < 6 || strncasecmp(value.c_str(), "Basic ", 6) != 0)
        return std::nullopt;
    // "Basic " followed by nothing decodes to an empty string, which has no colon and so gives
    // nothing.
    std::size_t start = 6;
    while (start < value.size() && value[start] == ' ')
        ++start;
    std::size_t end = value.size();
    while (end > start && value[end - 1] == ' ')
        --end;
    std::string decoded;
    if (!decodeBase64(value.substr(start, end - start), decoded))
        return std::nullopt;
    // The first colon splits the pair, so a password may contain colons and a user name cannot.
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return Credentials {decoded.substr(0, colon), decoded.substr(colon + 1)};
}

BasicAuth::Digest BasicAuth::keyOf(const Credentials &credentials, const std::string &hash)
{
    // The NUL separators keep ("ab", "c") and ("a", "bc") from giving the same digest.
    std::string material = credentials.user;
    material += '\0';
    material += credentials.password;
    material += '\0';
    material += hash;
    Digest digest {};
    unsigned int size = 0;
    EVP_Digest(material.data(), material.size(), digest.data(), &size, EVP_sha256(), nullptr);
    // The copy holding the password is wiped once it has been digested.
    OPENSSL_cleanse(&material[0], material.size());
    return digest;
}

const std::string &BasicAuth::hashFor(const Credentials &credentials, const WebConfig &config)
{
    const auto user = config.users.find(credentials.user);
    // The reference points into config, so config must outlive its use.
    return user == config.users.end() ? config.unknownUserHash : user->second;
}

bool BasicAuth::Results::use(const Digest &key)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return false;
    // Splicing moves the entry to the most-recent end without invalidating the iterator held in
    // entries.
    uses.splice(uses.end(), uses, found->second);
    return true;
}

void BasicAuth::Results::add(const Digest &key)
{
    if (use(key))
        return;
    // A full set drops its oldest quarter at once (1024 of 4096), so the adds that follow do not
    // each evict.
    if (entries.size() >= cacheLimit) {
        for (std::size_t i = 0; i < cacheLimit / 4 && !uses.empty(); ++i) {
            entries.erase(uses.front());
            uses.pop_front();
        }
    }
    entries.emplace(key, uses.insert(uses.end(), key));
}

void BasicAuth::Results::remove(const Digest &key)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return;
    uses.erase(found->second);
    entries.erase(found);
}

std::optional<bool> BasicAuth::cached(const Credentials &credentials, const WebConfig &config)
{
    // The digest is computed before the lock, which then covers only the lookups.
    const Digest key = keyOf(credentials, hashFor(credentials, config));
    std::lock_guard<std::mutex> lock(mutex);
    if (successes.use(key))
        return true;
    if (failures.use(key))
        return false;
    return std::nullopt;
}

bool BasicAuth::verify(const Credentials &credentials, const WebConfig &config)
{
    // Only a configured user can succeed; a password that matches unknownUserHash is still a
    // failure.
    const bool known = config.users.count(credentials.user) != 0;
    const std::string &hash = hashFor(credentials, config);
    bool good = false;
    // crypt_r reads the password up to its first NUL, which would let a
    // password with one match its prefix; and bcrypt up to 72 bytes.
    if (!hash.empty() && credentials.password.find('\0') == std::string::npos
        && credentials.password.size() <= passwordLimit) {
        auto data = std::make_unique<crypt_data>();
        const char *result = crypt_r(credentials.password.c_str(), hash.c_str(), data.get());
        // The lengths are compared first, so CRYPTO_memcmp reads no further than result.
        good = known && result && std::strlen(result) == hash.size()
            && CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
        OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    }
    const Digest key = keyOf(credentials, hash);
    // Under the lock, the key leaves the other set before joining its own, so it is never held in
    // both. Credentials refused before crypt still go into failures.
    std::lock_guard<std::mutex> lock(mutex);
    (good ? failures : successes).remove(key);
    (good ? successes : failures).add(key);
    return good;
}

std::size_t BasicAuth::cacheSize()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Both sets are counted under the lock that guards them.
    return successes.entries.size() + failures.entries.size();
}
