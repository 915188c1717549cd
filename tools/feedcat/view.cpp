/*
 * Turns decoded proxy lines into text for a reader and keeps the counts behind the closing
 * summary. Both parts name an instrument through the same helper, so a headline and its summary
 * row show the same name. Counting goes one line at a time into totals per kind and, for images
 * and updates, per instrument; the summary reads these totals and changes nothing, so it can be
 * asked for at any point.
 */
#include "tools/feedcat/view.h"

#include <algorithm>
#include <cstdio>

namespace FH {

static std::string printable(const std::string& text) {
    std::string out;
    // The unsigned type matters: as signed values, bytes from 0x80 up would be negative, pass the
    // test for control bytes and break UTF-8 text into escapes.
    for (unsigned char c : text) {
        if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

static std::string instrument(const wire_line& line) {
    return line.has_source ? printable(line.source) + " / " + printable(line.item)
                           : printable(line.item);
}

std::string decoded_view(const wire_line& line) {
    std::string out = "  = ";
    out += kind_word(line.kind);
    if (line.failed)
        out += " (failed)";
    out += ' ';
    out += instrument(line);
    if (!line.level.empty()) {
        out += " -- " + line.level;
        if (line.has_text)
            out += ": " + printable(line.text);
    }
    out += '\n';
    std::size_t width = 0;
    for (const auto& field : line.fields)
        width = std::max(width, printable(field.first).size());
    for (const auto& [name, value] : line.fields) {
        std::string shown = printable(name);
        // width is the longest shown name, so the subtraction cannot go below zero. With names of
        // 3 and 8 bytes, the shorter one gets 8 - 3 + 2 = 7 spaces.
        out +=
            "      " + shown + std::string(width - shown.size() + 2, ' ') + printable(value) + '\n';
    }
    return out;
}

void feed_stats::count(const wire_line& line) {
    ++kinds_[line.kind];
    if (line.kind != wire_line::image && line.kind != wire_line::update)
        return;
    // The first line of an instrument creates its entry with both counts at zero.
    per_item& item = items_[instrument(line)];
    if (line.kind == wire_line::image) {
        ++item.images;
    } else {
        ++item.updates;
        ++updates_;
    }
}

std::string feed_stats::summary(double seconds) const {
    char text[256];
    std::string out;
    // Keeps the rates finite when no time has passed; 120 updates over 60 seconds give 2.0/s.
    double span = seconds > 0 ? seconds : 1e-9;
    std::snprintf(text, sizeof text,
                  "%zu instrument(s), %lld update(s) in %.2f s, %.1f updates/s\n", items_.size(),
                  updates_, seconds, static_cast<double>(updates_) / span);
    out += text;
    std::size_t width = 10;
    for (const auto& entry : items_)
        width = std::max(width, entry.first.size());
    for (const auto& [name, item] : items_) {
        std::snprintf(text, sizeof text, "  %-*s %6lld image(s) %9lld update(s) %9.1f/s\n",
                      static_cast<int>(width), name.c_str(), item.images, item.updates,
                      static_cast<double>(item.updates) / span);
        out += text;
    }
    out += "  lines:";
    for (int kind = 0; kind < 9; ++kind) {
        if (kinds_[kind] == 0)
            continue;
        std::snprintf(text, sizeof text, " %s %lld,",
                      kind_word(static_cast<wire_line::kind_t>(kind)), kinds_[kind]);
        out += text;
    }
    if (malformed_ > 0)
        out += " unreadable " + std::to_string(malformed_) + ",";
    // Each count above ends with a comma, so the last one is dropped; the colon still at the end
    // means nothing was counted.
    if (out.back() == ',')
        out.pop_back();
    else
        out += " none";
    out += '\n';
    return out;
}

} // namespace FH
