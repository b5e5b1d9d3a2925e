/*
 * Builds the server's TLS context from a parsed web configuration and keeps that configuration
 * current while the exporter runs. start() reads the file once and puts it in force. After that,
 * the owning thread polls changed(), which only stats files. When changed() is true, read() parses
 * the file and builds the context, possibly on another thread, and take() installs the result
 * unless it would loosen access. seen and seenStamps record what the last read named, good or bad,
 * so a bad file is parsed once per change. complain() reports each refusal to standard error, at
 * most once a minute for a repeated message.
 */
#include "webaccess.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Opening the file first gives the message the system's own reason, such as a missing file or a
// refused permission. The handle is closed at once and only the outcome is kept.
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

// These are the client_auth_type spellings of the configuration file, used in messages. A value
// outside the five cases yields an empty name.
const char *clientAuthName(WebConfig::ClientAuth mode)
{
    switch (mode) {
    case WebConfig::ClientAuth::None:
        return "NoClientCert";
    case WebConfig::ClientAuth::Request:
        return "RequestClientCert";
    case WebConfig::ClientAuth::RequireAny:
        return "RequireAnyClientCert";
    case WebConfig::ClientAuth::VerifyIfGiven:
        return "VerifyClientCertIfGiven";
    case WebConfig::ClientAuth::RequireAndVerify:
        return "RequireAndVerifyClientCert";
    }
    return "";
}

// What the next configuration asks less of client certificates than the one
// in force, empty when it asks as much: a file cut short after key_file, or
// met line by line in the middle of a rewrite, reads as asking for none.
// Asking for a certificate, requiring one and verifying it against a CA are
// each kept once on; a CA file stays named (it may change, since what is in
// it is checked anyway).
std::string clientCertificatesWeakened(const WebConfig &now, const WebConfig &next)
{
    using Mode = WebConfig::ClientAuth;
    const auto asks = [](Mode mode) { return mode != Mode::None; };
    const auto demands
        = [](Mode mode) { return mode == Mode::RequireAny || mode == Mode::RequireAndVerify; };
    const auto verifies
        = [](Mode mode) { return mode == Mode::VerifyIfGiven || mode == Mode::RequireAndVerify; };
    // Each of the three properties counts as lost when the mode in force has it and the next does
    // not. Example: RequireAndVerify to RequireAny keeps asking and demanding but stops verifying,
    // which gives "client_auth_type RequireAndVerifyClientCert would become RequireAnyClientCert".
    if ((asks(now.clientAuth) && !asks(next.clientAuth))
        || (demands(now.clientAuth) && !demands(next.clientAuth))
        || (verifies(now.clientAuth) && !verifies(next.clientAuth)))
        return std::string("client_auth_type ") + clientAuthName(now.clientAuth) + " would become "
            + clientAuthName(next.clientAuth);
    // Naming a different CA file passes; only going from a named file to none counts as weakening.
    if (!now.clientCaFile.empty() && next.clientCaFile.empty())
        return "client_ca_file would be dropped";
    return {};
}

} // namespace

TlsContext makeTlsContext(const WebConfig &config, std::string &error)
{
    namespace ssl = boost::asio::ssl;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX *native = context->native_handle();
    // The minimum is always set. A maximum of 0 leaves the upper bound at OpenSSL's own.
    SSL_CTX_set_min_proto_version(native, config.minVersion);
    if (config.maxVersion != 0)
        SSL_CTX_set_max_proto_version(native, config.maxVersion);
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
    if (config.preferServerCiphers)
        SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Sessions are resumed only within the context they were made in; with
    // none set, OpenSSL fails every resumption of a session for which it
    // asked a client certificate with an internal error.
    static const unsigned char sessionContext[] = "quillrun-exporter";
    SSL_CTX_set_session_id_context(native, sessionContext, sizeof sessionContext - 1);
    // SSL_CTX_set_cipher_list fails only when no listed suite is usable at all. It governs TLS 1.2
    // and below, so TLS 1.3 suites keep OpenSSL's defaults.
    if (!config.cipherList.empty()
        && SSL_CTX_set_cipher_list(native, config.cipherList.c_str()) != 1) {
        error = "tls_server_config.cipher_suites: none of them is available";
        return nullptr;
    }
    if (!config.groupList.empty()
        && SSL_CTX_set1_groups_list(native, config.groupList.c_str()) != 1) {
        error = "tls_server_config.curve_preferences: not available here";
        return nullptr;
    }

    boost::system::error_code failure;
    // The certificate chain is loaded before the key because SSL_CTX_check_private_key compares
    // the key with the certificate already in the context.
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
    // A key that loads but belongs to another certificate fails the check without an error code,
    // hence the separate message.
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
        // The same file serves twice. load_verify_file trusts its certificates for verifying
        // clients, and SSL_load_client_CA_file takes their subject names, which the context sends
        // to clients as the acceptable issuers.
        context->load_verify_file(config.clientCaFile, failure);
        STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(config.clientCaFile.c_str());
        if (failure || !names) {
            error = "tls_server_config.client_ca_file " + config.clientCaFile + ": "
                + (failure ? failure.message() : std::string("no certificates in it"));
            return nullptr;
        }
        SSL_CTX_set_client_CA_list(native, names);
    }
    // With this callback, Request and RequireAny accept any certificate the client offers, whether
    // or not its chain verifies. The two verifying modes keep OpenSSL's check against the CA file.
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
        // verify_fail_if_no_peer_cert makes a handshake without a client certificate fail; with
        // verify_peer alone, a client that sends none is let through.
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

WebConfigWatcher::Stamps WebConfigWatcher::stampsOf(const WebConfig &config) const
{
    // The order is configuration file, cert, key, CA file. An empty name gives the stamp of no
    // file, so an unset file always compares equal to itself.
    return {FileStamp::of(path), FileStamp::of(config.certFile), FileStamp::of(config.keyFile),
            FileStamp::of(config.clientCaFile)};
}

WebConfigWatcher::Reading WebConfigWatcher::read() const
{
    Reading reading;
    // Taken before reading: a change made meanwhile is read at the next look.
    const FileStamp configStamp = FileStamp::of(path);
    // On a parse failure, named keeps the default configuration, which names no files, so only the
    // configuration file's own stamp decides when to read again.
    auto config = std::make_shared<WebConfig>();
    const bool parsed = WebConfig::load(path, *config, reading.error);
    if (parsed)
        reading.named = config;
    // These stamps are taken even when the TLS context below fails, so replacing a bad certificate
    // or key alone brings another read.
    reading.stamps = stampsOf(*reading.named);
    reading.stamps[0] = configStamp;
    if (!parsed)
        return reading;
    // Because the context is built here, a certificate or key fault makes the whole reading bad
    // and leaves the last good context in force.
    if (config->tls) {
        reading.next.tls = makeTlsContext(*config, reading.error);
        if (!reading.next.tls) {
            reading.error = path + ": " + reading.error;
            return reading;
        }
    }
    reading.next.config = std::move(config);
    reading.good = true;
    return reading;
}

bool WebConfigWatcher::start(const std::string &configPath, std::string &error)
{
    path = configPath;
    if (path.empty())
        return true;
    Reading reading = read();
    // seen and seenStamps are kept even when the first read fails.
    seen = reading.named;
    seenStamps = reading.stamps;
    if (!reading.good) {
        error = reading.error;
        return false;
    }
    inForce = std::move(reading.next);
    // Permission warnings are printed only here, at start, not on later reloads.
    for (const std::string &warning : inForce.config->permissionWarnings(path))
        std::fprintf(stderr, "quillrun-exporter: warning: %s\n", warning.c_str());
    std::fflush(stderr);
    return true;
}

bool WebConfigWatcher::changed() const
{
    // Stats the files the last reading named and compares them with their stamps from then. A
    // change in existence, device, inode, size or times counts. Without a path this is never true.
    return !path.empty() && stampsOf(*seen) != seenStamps;
}

bool WebConfigWatcher::take(Reading reading, std::string &error)
{
    // These are recorded before any refusal, so a bad or refused file is not read again until one
    // of its files changes.
    seen = reading.named;
    seenStamps = reading.stamps;
    error = reading.error;
    if (!reading.good)
        return false;
    // The checks run in this order and the first refusal wins. On any refusal, inForce stays as it
    // was.
    if (reading.next.config->tls != inForce.config->tls) {
        error = path + ": switching TLS on or off takes a restart";
        return false;
    }
    // Only losing every user counts; adding, changing or removing some users while any remain is
    // taken.
    if (reading.next.config->users.empty() && !inForce.config->users.empty()) {
        error = path + ": no basic_auth_users in it; removing authentication takes a restart";
        return false;
    }
    const std::string weakened = clientCertificatesWeakened(*inForce.config, *reading.next.config);
    if (!weakened.empty()) {
        error = path + ": " + weakened + "; asking less of client certificates takes a restart";
        return false;
    }
    inForce = std::move(reading.next);
    return true;
}

void WebConfigWatcher::complain(const std::string &error)
{
    const auto now = std::chrono::steady_clock::now();
    // Example: the same message twice within sixty seconds prints once, while a different message
    // prints at once and restarts the minute.
    if (error == lastComplaint && now - lastComplaintAt < std::chrono::minutes(1))
        return;
    lastComplaint = error;
    lastComplaintAt = now;
    std::fprintf(stderr, "quillrun-exporter: %s; the last good web configuration stays in force\n",
                 error.c_str());
    std::fflush(stderr);
}
