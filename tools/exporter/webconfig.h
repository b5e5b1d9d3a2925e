#ifndef QUILLRUN_WEBCONFIG_H
#define QUILLRUN_WEBCONFIG_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The web configuration file that Prometheus exporters share
// (--web.config.file): TLS for the listener and the users allowed in.
//
//   tls_server_config:
//     cert_file, key_file           PEM files; both or neither
//     client_auth_type              NoClientCert (default), RequestClientCert,
//                                   RequireAnyClientCert, VerifyClientCertIfGiven,
//                                   RequireAndVerifyClientCert
//     client_ca_file                PEM file of the CAs that client certificates
//                                   must chain to
//     min_version, max_version      TLS12 or TLS13; the lowest defaults to TLS12
//                                   (TLS10 and TLS11 are refused: broken, and
//                                   what a client that needs them would get
//                                   is a failed handshake anyway)
//     cipher_suites                 TLS 1.2 suites by their registry names
//                                   (TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256...);
//                                   by default the forward-secret AEAD ones
//     curve_preferences             key exchange groups: X25519, CurveP256,
//                                   CurveP384, CurveP521; by default the
//                                   first three (no finite-field groups)
//     prefer_server_cipher_suites   true or false
//   http_server_config:
//     headers                       extra response headers, name to value
//     http2                         accepted and ignored: HTTP/1.1 is served
//   basic_auth_users                user name to bcrypt hash, of cost 4 to 14,
//                                   every hash of the same cost
//
// An empty file, or one without tls_server_config, serves plain HTTP; one
// without basic_auth_users asks for no credentials. A key that is not above
// is an error rather than ignored, since it may be a setting the
// administrator counts on. A cost above 14 is refused: one check of it
// takes seconds to days of a whole core, a denial of service by anyone who
// sends a password.
struct WebConfig
{
    enum class ClientAuth { None, Request, RequireAny, VerifyIfGiven, RequireAndVerify };
    // As OpenSSL numbers them (TLS1_2_VERSION...); 0 for no upper bound.
    enum : int { Tls10 = 0x0301, Tls11 = 0x0302, Tls12 = 0x0303, Tls13 = 0x0304 };

    bool tls = false;
    std::string certFile;
    std::string keyFile;
    std::string clientCaFile;
    ClientAuth clientAuth = ClientAuth::None;
    int minVersion = Tls12;
    int maxVersion = 0;
    bool preferServerCiphers = false;
    // OpenSSL's names, colon-separated, as SSL_CTX_set_cipher_list and
    // SSL_CTX_set1_groups_list take them; empty for the defaults.
    std::string cipherList;
    std::string groupList;
    std::vector<std::pair<std::string, std::string>> headers;
    std::map<std::string, std::string> users;
    // A hash of the users' cost (never the hash of any password), that a user name not in users is
    // checked against: the time taken then does not tell which names exist.
    std::string unknownUserHash;

    static constexpr int highestCost = 14;
    // Larger is refused: a configuration is a few lines, and reading it must
    // not cost the server its memory.
    static constexpr std::size_t sizeLimit = 1024 * 1024;
    // And within that size, a tree of at most so many nodes nested so deep:
    // the parser's tree takes about half a kilobyte per node, so a megabyte
    // of one-letter flow items took a quarter of a gigabyte. A configuration
    // of ten thousand users stays below the count; its deepest is three.
    static constexpr std::size_t nodeLimit = 20000;
    static constexpr int depthLimit = 16;

    // Parses the text of a configuration; relative file names are taken
    // from baseDirectory (the configuration's own folder, as the exporters
    // do). False with a message that names the key or value at fault.
    static bool parse(const std::string &text, const std::string &baseDirectory, WebConfig &config,
                      std::string &error);
    // Reads and parses the file at path; the message names the file. Only a
    // regular file is read (opened without blocking, so that a FIFO put in
    // its place cannot hold the caller) and only up to sizeLimit.
    static bool load(const std::string &path, WebConfig &config, std::string &error);

    // What is unsafe about the files, one sentence each naming the file: a
    // configuration others may write (they could let themselves in) or a key
    // others may read.
    std::vector<std::string> permissionWarnings(const std::string &path) const;
};

// What identifies a version of a file without reading it: a changed file
// shows in one of these.
struct FileStamp
{
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    static FileStamp of(const std::string &path);
    bool operator==(const FileStamp &other) const;
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

#endif // QUILLRUN_WEBCONFIG_H
