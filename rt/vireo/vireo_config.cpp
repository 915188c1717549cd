/*
 * Turns the two raw settings into checked text plus flags, so that a bad value is recorded while
 * reading and reported only when problem() is asked.
 */
#include "rt/vireo/vireo_config.h"

#include "TK/text_buffer.h"

#include <cstring>

namespace {

// The test W::make_bstr applies, so that every text kept here becomes a BSTR.
bool is_utf8(const char* text) {
    TK::wide_text_buffer wide;
    return wide.append_utf8(text);
}

} // namespace

const char* vireo_config::problem() const {
    if (!has_source)
        return source_malformed ? "Invalid source configured" : "No source configured";
    // One bad piece refuses the whole list, even when other pieces were kept.
    if (fids_malformed)
        return "Invalid fids configured";
    if (fids.empty())
        return "No fids configured";
    return nullptr;
}

vireo_config read_vireo_config(const char* source, const char* fids) {
    vireo_config out;
    if (source) {
        out.has_source = is_utf8(source);
        out.source_malformed = !out.has_source;
        if (out.has_source)
            out.source = source;
    }
    // "a;;b;" keeps "a" and "b": the piece after the last ';' is empty and ends the loop; null
    // never enters it.
    for (const char* piece = fids; piece;) {
        const char* end = std::strchr(piece, ';');
        std::string text = end ? std::string(piece, end) : std::string(piece);
        if (!text.empty()) {
            if (is_utf8(text.c_str()))
                out.fids.push_back(std::move(text));
            else
                out.fids_malformed = true;
        }
        piece = end ? end + 1 : nullptr;
    }
    return out;
}
