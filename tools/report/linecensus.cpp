#include "linecensus.h"

#include "logline.h"
#include "usagemodel.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t shownBytes = 200;

bool isBlank(const char *begin, const char *end)
{
    for (const char *p = begin; p != end; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\v' && *p != '\f')
            return false;
    }
    return true;
}

// By length first: most lines are one of these, and a comparison with a
// literal of the wrong length costs nothing.
bool isCountedEvent(std::string_view text)
{
    using namespace std::string_view_literals;
    switch (text.size()) {
    case 13:
        return text == "Client logon "sv || text == " Client logon"sv;
    case 23:
        return text == "Start Brennmoor server "sv;
    case 25:
        return text == "Client logoff/disconnect "sv;
    default:
        return false;
    }
}

} // namespace

LineCensus::LineCensus(time_t from, time_t to, bool fromGiven, bool toGiven)
    : from(from)
    , to(to)
    , fromGiven(fromGiven)
    , toGiven(toGiven)
{
}

void LineCensus::beginFile(std::size_t index)
{
    file = index;
    lineInFile = 1;
    if (rest.empty() && !restTooLong) {
        startFile = file;
        startLine = lineInFile;
    }
}

void LineCensus::feed(const char *data, std::size_t size)
{
    const char *p = data;
    const char *end = data + size;
    while (const auto *lineEnd = static_cast<const char *>(std::memchr(p, '\n', end - p))) {
        if (rest.empty() && !restTooLong) {
            line(p, lineEnd);
        } else {
            if (!restTooLong)
                rest.append(p, std::size_t(lineEnd - p));
            line(rest.data(), rest.data() + rest.size());
            rest.clear();
            restTooLong = false;
        }
        p = lineEnd + 1;
        ++lineInFile;
        startFile = file;
        startLine = lineInFile;
    }
    if (p != end && !restTooLong) {
        // A line too long for the model is noise all the same; its start is
        // enough to show it.
        if (rest.size() + std::size_t(end - p) > UsageModel::longestLine + 1) {
            rest.append(p, std::min(std::size_t(end - p), shownBytes));
            restTooLong = true;
        } else {
            rest.append(p, end);
        }
    }
}

void LineCensus::finish()
{
    if (!rest.empty() || restTooLong)
        line(rest.data(), rest.data() + rest.size());
    rest.clear();
    restTooLong = false;
}

void LineCensus::line(const char *begin, const char *end)
{
    if (end != begin && end[-1] == '\r')
        --end;
    if (isBlank(begin, end))
        return;
    // Pieces between commas, empty ones dropped, as the model cuts them.
    std::string_view field[4];
    const int count = LogLine::split(begin, end, field);
    const bool understood = !restTooLong && count == 4 && isCountedEvent(field[2]);

    bool inRange = true;
    if (fromGiven || toGiven) {
        if (count >= 2) {
            const time_t t = clock.convert(field[0].data(), field[0].size(), field[1].data(),
                                           field[1].size(), haveMoment ? moment : -1);
            if (t != -1) {
                moment = t;
                haveMoment = true;
            }
        }
        inRange = haveMoment ? (!fromGiven || moment >= from) && (!toGiven || moment <= to)
                             : !fromGiven;
    }
    if (!inRange)
        return;
    ++counted;
    if (understood)
        return;
    if (strange++ == 0) {
        strangeFile = startFile;
        strangeLine = startLine;
        strangeText.assign(begin, std::min(std::size_t(end - begin), shownBytes));
    }
}
