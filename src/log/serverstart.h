#ifndef QUILLRUN_SERVERSTART_H
#define QUILLRUN_SERVERSTART_H

#include <cstdint>
#include <limits>

class LogFileBuffer;

// Where the log's last server start begins: the start of its last complete
// line that LogLine reads as a server start (after the splitter's rules: no
// CR of the line end, no line longer than a line may be), looking back from
// the end at lines that begin no more than reach bytes before it; -1 when
// there is none. A start ends every logon before it, so the state from there
// on does not depend on anything earlier. A last line without its line feed
// does not count: the writer may still be in the middle of it. Reads the file
// from its end backwards, a block at a time.
std::int64_t lastServerStart(LogFileBuffer &file,
                             std::int64_t reach = std::numeric_limits<std::int64_t>::max());

#endif // QUILLRUN_SERVERSTART_H
