#ifndef QUILLRUN_TOOLMESSAGES_H
#define QUILLRUN_TOOLMESSAGES_H

#include <QString>

#include <string>

// What a command-line tool says about itself: every message on standard
// error, prefixed with the tool's name, so that standard output holds only
// what the tool was asked for; and its version.
class ToolMessages
{
public:
    explicit ToolMessages(const char *toolName);

    // Says what was wrong with the command line and returns exit status 2.
    int usageError(const QString &message) const;
    // A message that is not about usage: a file that cannot be read, a
    // warning about what was read.
    void error(const QString &message) const;
    void error(const std::string &message) const;
    // "NAME VERSION" on standard output, as --version answers.
    void writeVersion() const;

    // The system's words for an errno value.
    static std::string reason(int error);

    const char *name() const { return toolName; }

private:
    const char *toolName;
};

#endif // QUILLRUN_TOOLMESSAGES_H
