#ifndef QUILLRUN_WEBACCESS_H
#define QUILLRUN_WEBACCESS_H

#include "webconfig.h"

#include <boost/asio/ssl/context.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <string>

// An OpenSSL server context made from a web configuration's TLS settings;
// null with a message naming the file or setting at fault.
using TlsContext = std::shared_ptr<boost::asio::ssl::context>;
TlsContext makeTlsContext(const WebConfig &config, std::string &error);

// The web configuration in force, read again whenever its file or a file it
// names changes (stat only, so a request costs no parse), so that renewed
// certificates and changed users take effect without a restart.
//
// Access control fails closed: a configuration that turns bad while running
// (unreadable, over the size limit, not a regular file, a key at fault)
// leaves the last good one in force, and so does one that would switch TLS
// or passwords off, since an empty or half-written file met in the middle of
// a rewrite must not open the door; switching them off takes a restart.
// Each such state is said once on standard error (again after a minute if
// it lasts, or at once for another), and a bad file is parsed
// once per change, not at every request. Used from one thread.
class WebConfigWatcher
{
public:
    struct State
    {
        std::shared_ptr<const WebConfig> config = std::make_shared<WebConfig>();
        TlsContext tls;
    };

    // Without a path, there is nothing to watch: plain HTTP, no users.
    bool start(const std::string &path, std::string &error);
    const State &current();
    // Reads the file again whether or not it seems changed; the message says
    // what came of it, for the log.
    std::string reload();
    bool watching() const { return !path.empty(); }

private:
    using Stamps = std::array<FileStamp, 4>;
    struct Attempt
    {
        std::shared_ptr<const WebConfig> config = std::make_shared<WebConfig>();
        Stamps stamps;
    };

    bool read(State &state, Attempt &attempt, std::string &error) const;
    Stamps stampsOf(const WebConfig &config) const;
    // Takes the file as it is now; false with the reason it is not taken.
    bool take(std::string &error);

    std::string path;
    // What was last read, good or bad, and the files it named: the file is
    // read again only when one of these changed.
    Attempt seen;
    State state;
    void complain(const std::string &error);
    // Said once: the same complaint again only after a while, so that a file
    // rewritten in a loop does not flood the log.
    std::string lastComplaint;
    std::chrono::steady_clock::time_point lastComplaintAt;
};

#endif // QUILLRUN_WEBACCESS_H
