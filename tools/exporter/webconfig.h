#ifndef QUILLRUN_WEBCONFIG_H
#define QUILLRUN_WEBCONFIG_H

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
//     min_version, max_version      TLS10 ... TLS13; the lowest defaults to TLS12
//     prefer_server_cipher_suites   true or false
//   http_server_config:
//     headers                       extra response headers, name to value
//     http2                         accepted and ignored: HTTP/1.1 is served
//   basic_auth_users                user name to bcrypt hash
//
// An empty file, or one without tls_server_config, serves plain HTTP; one
// without basic_auth_users asks for no credentials. A key that is not above
// is an error rather than ignored, since it may be a setting the
// administrator counts on.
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
    std::vector<std::pair<std::string, std::string>> headers;
    std::map<std::string, std::string> users;

    // Parses the text of a configuration; relative file names are taken
    // from baseDirectory (the configuration's own folder, as the exporters
    // do). False with a message that names the key or value at fault.
    static bool parse(const std::string &text, const std::string &baseDirectory, WebConfig &config,
                      std::string &error);
    // Reads and parses the file at path; the message names the file.
    static bool load(const std::string &path, WebConfig &config, std::string &error);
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
