/*
 * Writes a tool's messages on standard error, each prefixed with the name given at construction,
 * and its version on standard output. Only the name pointer is kept, so the string must outlive
 * the object.
 */
#include "toolmessages.h"

#include <cstdio>
#include <cstring>

ToolMessages::ToolMessages(const char *toolName)
    : toolName(toolName)
{
}

int ToolMessages::usageError(const QString &message) const
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", toolName, message.toLocal8Bit().constData(),
                 toolName);
    return 2;
}

void ToolMessages::error(const QString &message) const
{
    error(message.toLocal8Bit().toStdString());
}

void ToolMessages::error(const std::string &message) const
{
    std::fprintf(stderr, "%s: %s\n", toolName, message.c_str());
}

void ToolMessages::writeVersion() const
{
    std::printf("%s %s\n", toolName, QUILLRUN_VERSION);
}

std::string ToolMessages::reason(int error)
{
    return std::strerror(error);
}
