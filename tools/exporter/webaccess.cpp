#include "webaccess.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <crypt.h>
#include <cstdio>
#include <cstring>

namespace {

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
    if (text.size() % 4 != 0)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (pad == 1 && text[i + 2] == '=')
            return false;
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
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

bool readable(const std::string &path, std::string &error)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

// Of the same cost as the usual hashes, for user names that do not exist.
const char *const unknownUserHash = "$2y$10$rHlpTYfmrgolOpscYMlWiu7EI8VvFkBf/x1ha63gLVqyCBaED5twC";

} // namespace

std::optional<BasicAuth::Credentials> BasicAuth::parseHeader(const std::string &value)
{
    // The scheme is case-insensitive; one or more spaces follow it.
    if (value.size() < 6 || strncasecmp(value.c_str(), "Basic ", 6) != 0)
        return std::nullopt;
    std::size_t start = 6;
    while (start < value.size() && value[start] == ' ')
        ++start;
    std::size_t end = value.size();
    while (end > start && value[end - 1] == ' ')
        --end;
    std::string decoded;
    if (!decodeBase64(value.substr(start, end - start), decoded))
        return std::nullopt;
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return Credentials {decoded.substr(0, colon), decoded.substr(colon + 1)};
}

BasicAuth::Digest BasicAuth::keyOf(const Credentials &credentials, const std::string &hash)
{
    std::string material = credentials.user;
    material += '\0';
    material += credentials.password;
    material += '\0';
    material += hash;
    Digest digest {};
    unsigned int size = 0;
    EVP_Digest(material.data(), material.size(), digest.data(), &size, EVP_sha256(), nullptr);
    OPENSSL_cleanse(&material[0], material.size());
    return digest;
}

std::optional<bool> BasicAuth::cached(const Credentials &credentials,
                                      const std::map<std::string, std::string> &users)
{
    const auto user = users.find(credentials.user);
    const Digest key = keyOf(credentials, user == users.end() ? unknownUserHash : user->second);
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = results.find(key);
    if (found == results.end())
        return std::nullopt;
    return found->second;
}

bool BasicAuth::verify(const Credentials &credentials,
                       const std::map<std::string, std::string> &users)
{
    const auto user = users.find(credentials.user);
    const bool known = user != users.end();
    const std::string &hash = known ? user->second : std::string(unknownUserHash);
    bool good = false;
    // crypt_r reads the password up to its first NUL, which would let a
    // password with one match its prefix.
    if (credentials.password.find('\0') == std::string::npos) {
        auto data = std::make_unique<crypt_data>();
        const char *result = crypt_r(credentials.password.c_str(), hash.c_str(), data.get());
        good = known && result && std::strlen(result) == hash.size()
            && CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
        OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    }
    const Digest key = keyOf(credentials, hash);
    std::lock_guard<std::mutex> lock(mutex);
    if (results.size() >= cacheLimit)
        results.clear();
    results[key] = good;
    return good;
}

TlsContext makeTlsContext(const WebConfig &config, std::string &error)
{
    namespace ssl = boost::asio::ssl;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX *native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, config.minVersion);
    if (config.maxVersion != 0)
        SSL_CTX_set_max_proto_version(native, config.maxVersion);
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
    if (config.preferServerCiphers)
        SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);

    boost::system::error_code failure;
    if (!readable(config.certFile, error)) {
        error = "tls_server_config.cert_file " + error;
        return nullptr;
    }
    context->use_certificate_chain_file(config.certFile, failure);
    if (failure) {
        error = "tls_server_config.cert_file " + config.certFile + ": " + failure.message();
        return nullptr;
    }
    if (!readable(config.keyFile, error)) {
        error = "tls_server_config.key_file " + error;
        return nullptr;
    }
    context->use_private_key_file(config.keyFile, ssl::context::pem, failure);
    if (failure || SSL_CTX_check_private_key(native) != 1) {
        error = "tls_server_config.key_file " + config.keyFile + ": "
            + (failure ? failure.message() : std::string("does not match cert_file"));
        return nullptr;
    }

    if (!config.clientCaFile.empty()) {
        if (!readable(config.clientCaFile, error)) {
            error = "tls_server_config.client_ca_file " + error;
            return nullptr;
        }
        context->load_verify_file(config.clientCaFile, failure);
        STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(config.clientCaFile.c_str());
        if (failure || !names) {
            error = "tls_server_config.client_ca_file " + config.clientCaFile + ": "
                + (failure ? failure.message() : std::string("no certificates in it"));
            return nullptr;
        }
        SSL_CTX_set_client_CA_list(native, names);
    }
    const auto anyCertificate = [](bool, ssl::verify_context &) { return true; };
    switch (config.clientAuth) {
    case WebConfig::ClientAuth::None:
        context->set_verify_mode(ssl::verify_none);
        break;
    case WebConfig::ClientAuth::Request:
        context->set_verify_mode(ssl::verify_peer);
        context->set_verify_callback(anyCertificate);
        break;
    case WebConfig::ClientAuth::RequireAny:
        context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        context->set_verify_callback(anyCertificate);
        break;
    case WebConfig::ClientAuth::VerifyIfGiven:
        context->set_verify_mode(ssl::verify_peer);
        break;
    case WebConfig::ClientAuth::RequireAndVerify:
        context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        break;
    }
    return context;
}

std::array<FileStamp, 4> WebConfigWatcher::stampsOf(const WebConfig &config) const
{
    return {FileStamp::of(path), FileStamp::of(config.certFile), FileStamp::of(config.keyFile),
            FileStamp::of(config.clientCaFile)};
}

bool WebConfigWatcher::read(State &next, std::array<FileStamp, 4> &nextStamps,
                            std::string &error) const
{
    // Taken before reading: a change made meanwhile is read at the next look.
    const FileStamp configStamp = FileStamp::of(path);
    auto config = std::make_shared<WebConfig>();
    if (!WebConfig::load(path, *config, error))
        return false;
    nextStamps = stampsOf(*config);
    nextStamps[0] = configStamp;
    next.tls = nullptr;
    if (config->tls) {
        next.tls = makeTlsContext(*config, error);
        if (!next.tls) {
            error = path + ": " + error;
            return false;
        }
    }
    next.config = std::move(config);
    return true;
}

bool WebConfigWatcher::start(const std::string &configPath, std::string &error)
{
    path = configPath;
    if (path.empty())
        return true;
    return read(state, stamps, error);
}

const WebConfigWatcher::State &WebConfigWatcher::current()
{
    if (path.empty() || stampsOf(*state.config) == stamps)
        return state;
    State next;
    std::array<FileStamp, 4> nextStamps;
    std::string error;
    bool good = read(next, nextStamps, error);
    if (good && next.config->tls != state.config->tls) {
        error = path + ": switching TLS on or off takes a restart";
        good = false;
    }
    // Until it is mended, a bad file is read again at each look: a missing
    // certificate that appears is then taken without another edit.
    if (good) {
        state = std::move(next);
        stamps = nextStamps;
        complained = false;
    } else if (!complained) {
        std::fprintf(stderr,
                     "quillrun-exporter: %s; the last good web configuration stays in force\n",
                     error.c_str());
        std::fflush(stderr);
        complained = true;
    }
    return state;
}
