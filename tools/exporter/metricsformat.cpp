/*
 * Turns a MetricsValues into the Prometheus text format: gauge families with their HELP and TYPE
 * lines, one series per client, and a separate counter for refused credentials. Client names and
 * the version pass through labelValue, which walks the bytes with sequenceLength, keeps
 * well-formed UTF-8, replaces any other byte and escapes what the format requires. Clients are
 * summed into a sorted map first, so the same values always give the same text.
 */
#include "metricsformat.h"

#include <map>

namespace {

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
std::size_t sequenceLength(const std::string &text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0 and 0xC1 would only start overlong two-byte forms, and 0xF5 to 0xFF nothing, so
    // they fall to the last branch. For example, "\xC3\xA9" has lead 0xC3 and second byte 0xA9 in
    // 0x80..0xBF, which gives 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // No overlong forms, no surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // No overlong forms, nothing above U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is ill-formed. i is always below size here, so
    // the subtraction cannot wrap.
    if (text.size() - i < length)
        return 0;
    // Only the second byte has the narrowed range; any third or fourth byte is a plain
    // continuation byte.
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

void writeFamily(std::string &out, const char *name, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

void writeSample(std::string &out, const char *name, long long value)
{
    out += name;
    out += ' ';
    out += std::to_string(value);
    out += '\n';
}

} // namespace

const char *MetricsFormat::contentType()
{
    return "text/plain; version=0.0.4; charset=utf-8";
}

const char *MetricsFormat::version()
{
    return QUILLRUN_VERSION;
}

std::string MetricsFormat::labelValue(const std::string &bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = sequenceLength(bytes, i);
        // Each ill-formed byte becomes one U+FFFD and the walk moves on by a single byte, so the
        // output is always valid UTF-8. For example, "a\xFFb" gives "a", U+FFFD, "b".
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // The escapes can only match one-byte sequences, since every byte of a longer sequence is
        // 0x80 or above.
        const char c = bytes[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out.append(bytes, i, length);
        i += length;
    }
    return out;
}

std::string MetricsFormat::text(const MetricsValues &values)
{
    // Sorted, so that the same state always gives the same text.
    std::map<std::string, long long> clients;
    // Starting from otherSeats makes the total count the clients summed past the limit as well.
    long long inUse = values.otherSeats;
    for (const auto &client : values.clients) {
        // Distinct names can give the same label, as "\xFE" and "\xFF" both become U+FFFD. Their
        // seats are therefore added, leaving one series per label.
        clients[labelValue(client.first)] += client.second;
        inUse += client.second;
    }

    std::string out;
    out.reserve(1024 + clients.size() * 64);
    writeFamily(out, "quillrun_seats_in_use", "Logons open at the newest moment of the log.");
    // HELP and TYPE are always written, but the sample is left out while seats are not known, so
    // no false 0 is reported.
    if (values.seatsKnown)
        writeSample(out, "quillrun_seats_in_use", inUse);

    writeFamily(out, "quillrun_client_seats_in_use",
                "Logons open at the newest moment of the log, per client holding any.");
    for (const auto &client : clients) {
        out += "quillrun_client_seats_in_use{client=\"";
        out += client.first;
        out += "\"} ";
        out += std::to_string(client.second);
        out += '\n';
    }

    writeFamily(out, "quillrun_other_clients_seats_in_use",
                "Logons open at the newest moment of the log held by clients past "
                "--max-client-series, which have no series of their own.");
    writeSample(out, "quillrun_other_clients_seats_in_use", values.otherSeats);
    writeFamily(out, "quillrun_other_clients",
                "Clients holding logons at the newest moment of the log past "
                "--max-client-series.");
    writeSample(out, "quillrun_other_clients", static_cast<long long>(values.otherClients));

    // A negative limit, as main passes when --seats is not given, writes neither the family nor a
    // sample.
    if (values.seatsLimit >= 0) {
        writeFamily(out, "quillrun_seats_limit", "Seats the licence allows, as configured.");
        writeSample(out, "quillrun_seats_limit", values.seatsLimit);
    }

    writeFamily(out, "quillrun_log_last_event_timestamp_seconds",
                "Newest readable moment of the log, in seconds since the epoch.");
    // A lastEvent of -1 writes the family without a sample.
    if (values.lastEvent != -1)
        writeSample(out, "quillrun_log_last_event_timestamp_seconds", values.lastEvent);

    writeFamily(out, "quillrun_log_modified_timestamp_seconds",
                "Modification time of the log when it was last read, in seconds since the epoch.");
    if (values.modified != -1)
        writeSample(out, "quillrun_log_modified_timestamp_seconds", values.modified);

    writeFamily(out, "quillrun_log_snapshots",
                "Seconds with a recorded state since the log's last server start.");
    writeSample(out, "quillrun_log_snapshots", static_cast<long long>(values.snapshots));

    writeFamily(out, "quillrun_log_up", "1 when the last refresh could read the log, else 0.");
    writeSample(out, "quillrun_log_up", values.logUp ? 1 : 0);

    writeFamily(out, "quillrun_exporter_build_info",
                "Always 1; the version of quillrun-exporter as a label.");
    out += "quillrun_exporter_build_info{version=\"";
    // The version goes through the same escaping as client names.
    out += labelValue(version());
    out += "\"} 1\n";
    return out;
}

std::string MetricsFormat::authFailures(std::uint64_t total)
{
    // This counter is kept out of text() as a family of its own, so the counter's value can be
    // formatted apart from the log's state.
    return "# HELP quillrun_exporter_auth_failures_total Requests refused for wrong "
           "credentials since the exporter started.\n"
           "# TYPE quillrun_exporter_auth_failures_total counter\n"
           "quillrun_exporter_auth_failures_total "
        + std::to_string(total) + "\n";
}
