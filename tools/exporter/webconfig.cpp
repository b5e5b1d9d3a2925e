/*
 * Reads and checks the exporter's web configuration from a YAML file: TLS settings, extra HTTP
 * response headers and Basic authentication users. load() opens the file without blocking, refuses
 * anything but a regular file within sizeLimit, and hands the text to parse(). parse() first
 * counts nodes and nesting from parser events, then builds the tree and dispatches each top-level
 * key to its section parser. The section parsers all write into the one WebConfig that parse
 * resets, and the first error stops everything with a message naming the key. FileStamp and
 * permissionWarnings give the watcher cheap change detection and startup warnings.
 */
#include "webconfig.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The key's place in the file, for messages: "tls_server_config.cert_file".
std::string joined(const std::string &section, const std::string &key)
{
    // Top-level keys have an empty section and stand alone.
    return section.empty() ? key : section + '.' + key;
}

// A key written with no value is a null node; it reads as an empty string, which callers treat as
// not given. Maps and sequences are refused.
bool scalar(const YAML::Node &node, const std::string &where, std::string &value,
            std::string &error)
{
    if (node.IsNull()) {
        value.clear();
        return true;
    }
    if (!node.IsScalar()) {
        error = where + " wants a single value";
        return false;
    }
    value = node.Scalar();
    return true;
}

bool boolean(const YAML::Node &node, const std::string &where, bool &value, std::string &error)
{
    std::string text;
    if (!scalar(node, where, text, error))
        return false;
    // 'true' gives true; an empty value and 'false' give false. Any other spelling, such as 'yes'
    // or 'True', is refused.
    if (text == "true" || text.empty()) {
        value = !text.empty();
        return true;
    }
    if (text == "false") {
        value = false;
        return true;
    }
    error = where + " wants true or false, not '" + text + "'";
    return false;
}

bool tlsVersion(const YAML::Node &node, const std::string &where, int &version, std::string &error)
{
    std::string text;
    if (!scalar(node, where, text, error))
        return false;
    static const std::map<std::string, int> versions {{"TLS12", WebConfig::Tls12},
                                                      {"TLS13", WebConfig::Tls13}};
    // An empty value leaves version untouched, so the WebConfig default stands.
    if (text.empty())
        return true;
    // TLS10 and TLS11 get their own message instead of the generic one below.
    if (text == "TLS10" || text == "TLS11") {
        error = where + " " + text + " is refused: TLS12 is the lowest version taken";
        return false;
    }
    const auto found = versions.find(text);
    if (found == versions.end()) {
        error = where + " wants TLS12 or TLS13, not '" + text + "'";
        return false;
    }
    version = found->second;
    return true;
}

// A list of names, each translated by names into OpenSSL's, joined by colons.
bool nameList(const YAML::Node &node, const std::string &where,
              const std::map<std::string, const char *> &names, std::string &list,
              std::string &error)
{
    // Example: [X25519, CurveP256] gives "X25519:P-256". One unknown name fails the whole list.
    list.clear();
    if (node.IsNull())
        return true;
    if (!node.IsSequence()) {
        error = where + " wants a list of names";
        return false;
    }
    for (const auto &item : node) {
        if (!item.IsScalar()) {
            error = where + " wants a list of names";
            return false;
        }
        const auto found = names.find(item.Scalar());
        if (found == names.end()) {
            error = where + ": no such name '" + item.Scalar() + "'";
            return false;
        }
        if (!list.empty())
            list += ':';
        list += found->second;
    }
    return true;
}

// TLS 1.2 suites in the names the exporters share (those of the IANA
// registry), to OpenSSL's. TLS 1.3 has its own suites, all of them sound.
const std::map<std::string, const char *> &cipherSuiteNames()
{
    // The CHACHA20 suites appear both with and without the _SHA256 ending, and both spellings map
    // to the same OpenSSL name.
    static const std::map<std::string, const char *> names {
        {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
        {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
        {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
        {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
        {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
        {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
        {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
        {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
        {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"}};
    return names;
}

const std::map<std::string, const char *> &curveNames()
{
    static const std::map<std::string, const char *> names {{"X25519", "X25519"},
                                                            {"CurveP256", "P-256"},
                                                            {"CurveP384", "P-384"},
                                                            {"CurveP521", "P-521"}};
    return names;
}

// Without cipher_suites: forward secrecy and authenticated encryption only.
const char *const defaultCipherList
    = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
      "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Without curve_preferences: elliptic curves only. OpenSSL's own default
// also offers the finite-field groups of TLS 1.3, and one ffdhe8192 key
// exchange costs the server a hundred times what X25519 does while the
// client may send a key share it never computed: a flood of such hellos
// would buy a core for nothing.
const char *const defaultGroupList = "X25519:P-256:P-384";

// A token as HTTP defines it: letters, digits and !#$%&'*+-.^_`|~.
bool validHeaderName(const std::string &name)
{
    // Every byte must be an ASCII letter, digit or listed mark, so any byte of 0x80 and up fails,
    // and so does an empty name.
    static const std::string punctuation = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || punctuation.find(c) != std::string::npos;
    });
}

// Visible characters, spaces and tabs, and bytes of UTF-8 beyond ASCII.
bool validHeaderValue(const std::string &value)
{
    // Bytes are taken unsigned so that UTF-8 bytes of 0x80 and up pass. Only control bytes below
    // 0x20 other than tab, and DEL, fail. An empty value passes.
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// This is called only for files that are not regular; the last case covers whatever else stat
// reports.
const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "a special file";
}

// Relative names are taken from the configuration file's directory, not the working directory.
// Example: "tls/cert.pem" with base "/etc/q" gives "/etc/q/tls/cert.pem". An absolute or empty
// name is returned unchanged.
std::string resolved(const std::string &file, const std::string &baseDirectory)
{
    if (file.empty() || file.front() == '/' || baseDirectory.empty())
        return file;
    return baseDirectory + '/' + file;
}

// What crypt_r takes as bcrypt, and nothing else: $2a$, $2b$ or $2y$, a
// two-digit cost, 53 characters of salt and hash. The cost, or 0 when it is
// not such a hash.
int bcryptCost(const std::string &hash)
{
    // Example: "$2b$12$" followed by 53 characters from ./A-Za-z0-9 (60 in all) gives 12. The
    // digit checks admit 00 to 39, and the range check then narrows that to 4 through 31.
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2'
        || (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') || hash[3] != '$' || hash[6] != '$')
        return 0;
    if (hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9')
        return 0;
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31)
        return 0;
    // Position 6 is already known to be '$', so the scan starts after it.
    for (std::size_t i = 7; i < hash.size(); ++i) {
        const char c = hash[i];
        if (!(c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
              || (c >= '0' && c <= '9')))
            return 0;
    }
    return cost;
}

bool parseTls(const YAML::Node &section, const std::string &baseDirectory, WebConfig &config,
              std::string &error)
{
    const std::string name = "tls_server_config";
    if (section.IsNull())
        return true;
    if (!section.IsMap()) {
        error = name + " wants keys and values";
        return false;
    }
    std::string clientAuth;
    // Any key not named below is an error, not skipped.
    for (const auto &entry : section) {
        const std::string key = entry.first.Scalar();
        const std::string where = joined(name, key);
        const YAML::Node &value = entry.second;
        bool ok = true;
        if (key == "cert_file")
            ok = scalar(value, where, config.certFile, error);
        else if (key == "key_file")
            ok = scalar(value, where, config.keyFile, error);
        else if (key == "client_ca_file")
            ok = scalar(value, where, config.clientCaFile, error);
        else if (key == "client_auth_type")
            ok = scalar(value, where, clientAuth, error);
        else if (key == "min_version")
            ok = tlsVersion(value, where, config.minVersion, error);
        else if (key == "max_version")
            ok = tlsVersion(value, where, config.maxVersion, error);
        else if (key == "prefer_server_cipher_suites")
            ok = boolean(value, where, config.preferServerCiphers, error);
        else if (key == "cipher_suites")
            ok = nameList(value, where, cipherSuiteNames(), config.cipherList, error);
        else if (key == "curve_preferences")
            ok = nameList(value, where, curveNames(), config.groupList, error);
        else {
            error = "unknown key " + where;
            return false;
        }
        if (!ok)
            return false;
    }

    // RequireAnyClientCert and RequireClientCert both map to RequireAny, and an absent
    // client_auth_type maps to None.
    static const std::map<std::string, WebConfig::ClientAuth> modes {
        {"", WebConfig::ClientAuth::None},
        {"NoClientCert", WebConfig::ClientAuth::None},
        {"RequestClientCert", WebConfig::ClientAuth::Request},
        {"RequireAnyClientCert", WebConfig::ClientAuth::RequireAny},
        {"RequireClientCert", WebConfig::ClientAuth::RequireAny},
        {"VerifyClientCertIfGiven", WebConfig::ClientAuth::VerifyIfGiven},
        {"RequireAndVerifyClientCert", WebConfig::ClientAuth::RequireAndVerify}};
    const auto mode = modes.find(clientAuth);
    if (mode == modes.end()) {
        error = name + ".client_auth_type: no such type '" + clientAuth + "'";
        return false;
    }
    config.clientAuth = mode->second;

    // A section with no files and no client authentication leaves tls false, so read() builds no
    // context. Other settings in it, such as min_version, are kept but not applied.
    if (config.certFile.empty() && config.keyFile.empty() && config.clientCaFile.empty()
        && config.clientAuth == WebConfig::ClientAuth::None)
        return true;
    if (config.certFile.empty() || config.keyFile.empty()) {
        error = name + (config.certFile.empty() ? ".cert_file" : ".key_file") + " is missing";
        return false;
    }
    const bool verifies = config.clientAuth == WebConfig::ClientAuth::VerifyIfGiven
        || config.clientAuth == WebConfig::ClientAuth::RequireAndVerify;
    // A CA file with no certificate asked for is refused, not ignored. The reverse case, a
    // verifying mode without a CA file, is refused just below.
    if (!config.clientCaFile.empty() && config.clientAuth == WebConfig::ClientAuth::None) {
        error = name + ".client_ca_file is given but client_auth_type asks for no certificate";
        return false;
    }
    if (verifies && config.clientCaFile.empty()) {
        error = name + ".client_auth_type " + clientAuth + " needs client_ca_file";
        return false;
    }
    // A max_version of 0 means none was given, so only a set maximum is compared.
    if (config.maxVersion != 0 && config.maxVersion < config.minVersion) {
        error = name + ".max_version is below min_version";
        return false;
    }
    // Paths are resolved only after the checks, so the messages above show them as written.
    config.certFile = resolved(config.certFile, baseDirectory);
    config.keyFile = resolved(config.keyFile, baseDirectory);
    config.clientCaFile = resolved(config.clientCaFile, baseDirectory);
    // The default lists are filled in only here, on the TLS path; a configuration without TLS
    // keeps both empty.
    if (config.cipherList.empty())
        config.cipherList = defaultCipherList;
    if (config.groupList.empty())
        config.groupList = defaultGroupList;
    config.tls = true;
    return true;
}

bool parseHttp(const YAML::Node &section, WebConfig &config, std::string &error)
{
    const std::string name = "http_server_config";
    if (section.IsNull())
        return true;
    if (!section.IsMap()) {
        error = name + " wants keys and values";
        return false;
    }
    for (const auto &entry : section) {
        const std::string key = entry.first.Scalar();
        const std::string where = joined(name, key);
        if (key == "http2") {
            bool ignored = false;
            if (!boolean(entry.second, where, ignored, error))
                return false;
        } else if (key == "headers") {
            if (entry.second.IsNull())
                continue;
            if (!entry.second.IsMap()) {
                error = where + " wants header names and values";
                return false;
            }
            // Headers are appended in file order.
            for (const auto &header : entry.second) {
                std::string value;
                const std::string headerName = header.first.Scalar();
                if (!scalar(header.second, joined(where, headerName), value, error))
                    return false;
                // Nothing that could end the header early or start a new one,
                // nor a control byte (a NUL above all) that a client may read
                // as the end of the value or drop: what it then sees would not
                // be what the administrator wrote.
                if (!validHeaderName(headerName) || !validHeaderValue(value)) {
                    error = joined(where, headerName) + " is not a valid header";
                    return false;
                }
                config.headers.emplace_back(headerName, value);
            }
        } else {
            error = "unknown key " + where;
            return false;
        }
    }
    return true;
}

bool parseUsers(const YAML::Node &section, WebConfig &config, std::string &error)
{
    const std::string name = "basic_auth_users";
    if (section.IsNull())
        return true;
    if (!section.IsMap()) {
        error = name + " wants user names and bcrypt hashes";
        return false;
    }
    // highest holds the one cost shared by every user so far, and highestUser the last user read;
    // highest stays 0 until the first user.
    int highest = 0;
    std::string highestUser;
    for (const auto &entry : section) {
        const std::string user = entry.first.Scalar();
        std::string hash;
        if (!scalar(entry.second, joined(name, user), hash, error))
            return false;
        const int cost = bcryptCost(hash);
        if (cost == 0) {
            error = joined(name, user) + " is not a bcrypt hash ($2a$, $2b$ or $2y$)";
            return false;
        }
        // A well-formed hash is still refused when its cost exceeds WebConfig::highestCost.
        if (cost > WebConfig::highestCost) {
            error = joined(name, user) + ": cost " + std::to_string(cost)
                + " is refused, the highest taken is " + std::to_string(WebConfig::highestCost)
                + " (each check would hold a core for too long)";
            return false;
        }
        // A wrong password is answered after one check at the user's cost,
        // an unknown user's after one at the highest: with two costs, one
        // try tells a name of the cheaper cost from a name that is not there.
        if (highest != 0 && cost != highest) {
            // Example: alice at cost 10 and then bob at 12 gives cheaper alice, dearer bob and top
            // 12, with the hint "htpasswd -nBC 12 alice".
            const std::string cheaper = cost < highest ? user : highestUser;
            const std::string dearer = cost < highest ? highestUser : user;
            const int top = std::max(cost, highest);
            error = name + ": " + cheaper + " has cost " + std::to_string(std::min(cost, highest))
                + " and " + dearer + " cost " + std::to_string(top)
                + "; mixed costs tell user names apart by the time a wrong password takes. Hash "
                  "every password at one cost, e.g. htpasswd -nBC "
                + std::to_string(top) + " " + cheaper;
            return false;
        }
        highest = cost;
        highestUser = user;
        // A user name with a colon could never be sent in Basic credentials.
        if (user.empty() || user.find(':') != std::string::npos) {
            error = name + ": '" + user + "' is not a user name Basic authentication can send";
            return false;
        }
        config.users[user] = hash;
    }
    // This runs only when at least one user was read. With none, unknownUserHash stays as
    // WebConfig() left it.
    if (highest > 0) {
        // Only the cost and salt count for the time a check takes; the rest
        // matches no password that crypt_r could produce with it.
        config.unknownUserHash = "$2b$00$rHlpTYfmrgolOpscYMlWiu7EI8VvFkBf/x1ha63gLVqyCBaED5twC";
        // The shared cost's two digits are written over positions 4 and 5. Example: highest 12
        // gives '1' then '2'. bcryptCost caps costs at 31, so two digits always suffice.
        config.unknownUserHash[4] = char('0' + highest / 10);
        config.unknownUserHash[5] = char('0' + highest % 10);
    }
    return true;
}

// Counts the nodes of a document and how deep they nest, from the parser's
// events alone: no tree is built, so a file of a million flow items costs
// the time to read it, not the half a kilobyte per node a tree takes.
class NodeCounter : public YAML::EventHandler
{
public:
    std::size_t nodes = 0;
    int deepest = 0;

    void OnDocumentStart(const YAML::Mark &) override { }
    void OnDocumentEnd() override { }
    // Scalars, nulls and aliases count one each. An alias counts once, however large the node it
    // refers to.
    void OnNull(const YAML::Mark &, YAML::anchor_t) override { ++nodes; }
    void OnAlias(const YAML::Mark &, YAML::anchor_t) override { ++nodes; }
    void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t,
                  const std::string &) override
    {
        ++nodes;
    }
    void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t,
                         YAML::EmitterStyle::value) override
    {
        enter();
    }
    void OnSequenceEnd() override { --depth; }
    void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t,
                    YAML::EmitterStyle::value) override
    {
        enter();
    }
    void OnMapEnd() override { --depth; }

private:
    // A map or sequence counts as one node, and its depth is one more than its parent's, so a
    // file's top-level map is at depth 1.
    void enter()
    {
        ++nodes;
        deepest = std::max(deepest, ++depth);
    }

    int depth = 0;
};

} // namespace

// config is reset first and then filled section by section. On failure it holds whatever came
// before the failing key, so only the return value says whether it is usable.
bool WebConfig::parse(const std::string &text, const std::string &baseDirectory, WebConfig &config,
                      std::string &error)
{
    config = WebConfig();
    YAML::Node root;
    // yaml-cpp reports what it cannot read by throwing; nothing else here does.
    NodeCounter counter;
    try {
        // The tree only once the text is known to make a small one.
        std::istringstream stream(text);
        YAML::Parser events(stream);
        // Only the first document is counted, and YAML::Load below also builds only the first.
        events.HandleNextDocument(counter);
        if (counter.deepest > depthLimit) {
            error = "nests deeper than " + std::to_string(depthLimit) + " levels";
            return false;
        }
        if (counter.nodes > nodeLimit) {
            error = "holds more than " + std::to_string(nodeLimit) + " keys and values";
            return false;
        }
        root = YAML::Load(text);
        // An empty file, or one holding only null, is a valid configuration with every default: no
        // TLS, no headers, no users.
        if (root.IsNull())
            return true;
        if (!root.IsMap()) {
            error = "wants keys and values at the top";
            return false;
        }
        for (const auto &entry : root) {
            const std::string key = entry.first.Scalar();
            bool ok;
            if (key == "tls_server_config")
                ok = parseTls(entry.second, baseDirectory, config, error);
            else if (key == "http_server_config")
                ok = parseHttp(entry.second, config, error);
            else if (key == "basic_auth_users")
                ok = parseUsers(entry.second, config, error);
            else {
                error = "unknown key " + key;
                ok = false;
            }
            if (!ok)
                return false;
        }
    } catch (const YAML::Exception &failure) {
        // The parser gives up on nesting far deeper than ours (its own
        // guard against running out of stack): ours is the message.
        error = counter.deepest > depthLimit
            ? "nests deeper than " + std::to_string(depthLimit) + " levels"
            : failure.what();
        return false;
    }
    return true;
}

bool WebConfig::load(const std::string &path, WebConfig &config, std::string &error)
{
    // Without blocking: opening a FIFO for reading would otherwise wait for
    // a writer, and reading it for data.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status
    {
    };
    std::string text;
    if (::fstat(fd, &status) != 0) {
        error = path + ": " + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        error = path + ": is " + kindOf(status.st_mode) + ", not a regular file";
    } else if (std::uint64_t(status.st_size) > sizeLimit) {
        error = path + ": larger than " + std::to_string(sizeLimit / 1024) + " KB";
    } else {
        // Up to one byte past the limit: a file that grew since fstat is
        // caught too.
        text.resize(sizeLimit + 1);
        std::size_t filled = 0;
        // The loop is needed because read may return fewer bytes than asked. A signal interruption
        // retries; an error or end of file stops the loop.
        while (filled < text.size()) {
            const ssize_t n = ::read(fd, &text[filled], text.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = path + ": " + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            filled += std::size_t(n);
        }
        text.resize(filled);
        if (error.empty() && filled > sizeLimit)
            error = path + ": larger than " + std::to_string(sizeLimit / 1024) + " KB";
    }
    ::close(fd);
    if (!error.empty())
        return false;
    // Examples: "web.yml" gives ".", "/web.yml" gives "/", and "/etc/q/web.yml" gives "/etc/q".
    // The result is the base for relative certificate, key and CA names.
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
        : slash == 0                                         ? std::string("/")
                                                             : path.substr(0, slash);
    if (!parse(text, directory, config, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::vector<std::string> WebConfig::permissionWarnings(const std::string &path) const
{
    std::vector<std::string> warnings;
    struct stat status
    {
    };
    // Only world permissions are checked: writable for the configuration file, readable or
    // writable for the key. A failed stat gives no warning.
    if (!path.empty() && ::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWOTH))
        warnings.push_back(path + " may be written by anyone: they could let themselves in");
    if (!keyFile.empty() && ::stat(keyFile.c_str(), &status) == 0
        && (status.st_mode & (S_IROTH | S_IWOTH)))
        warnings.push_back("tls_server_config.key_file " + keyFile
                           + " may be read by anyone: the key is no longer a secret");
    return warnings;
}

FileStamp FileStamp::of(const std::string &path)
{
    FileStamp stamp;
    struct stat status
    {
    };
    // An empty path or a failed stat returns the stamp as constructed, before exists is set true,
    // so a file that appears or vanishes changes the comparison.
    if (path.empty() || ::stat(path.c_str(), &status) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    // Times are kept in nanoseconds, so two writes within one second still differ. The change time
    // also moves on permission or ownership changes.
    stamp.modifiedNs = std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changedNs = std::int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return stamp;
}

bool FileStamp::operator==(const FileStamp &other) const
{
    // Every field must match. A file replaced by rename differs in inode even when its size and
    // times agree.
    return exists == other.exists && device == other.device && inode == other.inode
        && size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}
