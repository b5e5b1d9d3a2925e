#ifndef QUILLRUN_BASICAUTH_H
#define QUILLRUN_BASICAUTH_H

#include "webconfig.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Basic credentials checked against the bcrypt hashes of a web
// configuration, with the system's crypt_r.
//
// A bcrypt check costs tens of milliseconds by design; a scraper sends the
// same credentials every few seconds. So each result, good or bad, is kept
// under a SHA-256 digest of user, password and hash (never the password
// itself), and a changed hash for a user is simply a new key. The cache is
// bounded: when full, the quarter used longest ago goes, so that a flood of
// new passwords cannot push out the entry a scraper uses at every scrape.
// An unknown user costs a check against a hash of the highest cost in the
// configuration all the same, so that the time taken does not tell which
// user names exist. bcrypt reads no more than 72 bytes of a password, so a
// longer one is refused rather than taken for its first 72.
class BasicAuth
{
public:
    using Digest = std::array<unsigned char, 32>;

    struct Credentials
    {
        std::string user;
        std::string password;
    };

    // The user and password of an Authorization header's value; nothing when
    // it is not Basic or not valid base64 with a colon.
    static std::optional<Credentials> parseHeader(const std::string &value);

    // The cached result for these credentials against the configuration's
    // users, if any.
    std::optional<bool> cached(const Credentials &credentials, const WebConfig &config);
    // Runs bcrypt (slow: call it off the event loop) and caches the result.
    bool verify(const Credentials &credentials, const WebConfig &config);

    std::size_t cacheSize();

    static constexpr std::size_t cacheLimit = 4096;
    static constexpr std::size_t passwordLimit = 72;

private:
    static Digest keyOf(const Credentials &credentials, const std::string &hash);
    static const std::string &hashFor(const Credentials &credentials, const WebConfig &config);

    struct Entry
    {
        bool good;
        std::list<Digest>::iterator use;
    };

    std::mutex mutex;
    std::map<Digest, Entry> results;
    // Least recently used first.
    std::list<Digest> uses;
};

#endif // QUILLRUN_BASICAUTH_H
