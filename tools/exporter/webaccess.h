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
// or passwords off or ask less of client certificates (ask for none, stop
// requiring or verifying them, drop the CA file), since an empty or
// half-written file met in the middle of a rewrite must not open the door;
// switching them off takes a restart.
// Each such state is said once on standard error (again after a minute if
// it lasts, or at once for another), and a bad file is parsed once per
// change, not at every request.
//
// Reading may take long (a megabyte of YAML takes seconds), so it is apart
// from taking: read() touches nothing but the path and may run on any
// thread; everything else is for the one thread that owns the watcher.
class WebConfigWatcher
{
public:
    struct State
    {
        std::shared_ptr<const WebConfig> config = std::make_shared<WebConfig>();
        TlsContext tls;
    };
    using Stamps = std::array<FileStamp, 4>;
    // What a read found, good or bad, and the stamps of the files it named.
    struct Reading
    {
        State next;
        std::shared_ptr<const WebConfig> named = std::make_shared<WebConfig>();
        Stamps stamps;
        bool good = false;
        std::string error;
    };

    // Without a path, there is nothing to watch: plain HTTP, no users.
    bool start(const std::string &path, std::string &error);
    bool watching() const { return !path.empty(); }
    const std::string &file() const { return path; }
    const State &state() const { return inForce; }

    // Whether the file, or one it names, changed since it was last read.
    bool changed() const;
    Reading read() const;
    // Puts what was read in force, unless it is bad or would switch TLS or
    // passwords off or weaken client certificates; false with the reason then.
    bool take(Reading reading, std::string &error);
    // Says why the last good configuration stays, once.
    void complain(const std::string &error);

private:
    Stamps stampsOf(const WebConfig &config) const;

    std::string path;
    // The files named by what was last read, good or bad, and their stamps
    // then: the file is read again only when one of these changed.
    std::shared_ptr<const WebConfig> seen = std::make_shared<WebConfig>();
    Stamps seenStamps;
    State inForce;
    // The same complaint again only after a while, so that a file rewritten
    // in a loop does not flood the log.
    std::string lastComplaint;
    std::chrono::steady_clock::time_point lastComplaintAt;
};

#endif // QUILLRUN_WEBACCESS_H
