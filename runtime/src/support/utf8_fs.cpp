// Text and file utilities for ini-like configuration. The tokenisers cut tokens out of the caller's buffer
// in place by writing NUL bytes into it; a cursor holding null means the text is used up. Nothing here
// consults the locale: only 'A'-'Z' fold, so bytes of UTF-8 sequences always compare as themselves.
#include "quorvelind/support/utf8_fs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

char *skip_blanks(char *p) {
    while (is_blank(*p)) ++p;
    return p;
}

unsigned char fold(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// The rest of text after prefix, or null; compares through `same`.
template <typename Same>
const char *after_prefix(const char *text, const char *prefix, Same same) {
    if (text == nullptr || prefix == nullptr) return nullptr;
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text == '\0' || !same(*text, *prefix)) return nullptr;
    return text;
}

}  // namespace

extern "C" {

char *NextDelim(char **cursor, int separator) {
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    char *start = skip_blanks(*cursor);
    // The terminator is never taken for the separator, so a separator of 0 reads as "absent" and the
    // cursor can never be left past the end of the text.
    char *p = start;
    while (*p != '\0' && *p != static_cast<char>(separator)) ++p;
    if (*p == '\0') {
        *cursor = nullptr;
    } else {
        *p = '\0';
        *cursor = p + 1;
    }
    return start;
}

char *NextLineStripComments(char **cursor) {
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    char *line = *cursor;
    char *end = strchr(line, '\n');
    if (end == nullptr) {
        *cursor = nullptr;
        end = line + strlen(line);
    } else {
        *end = '\0';
        *cursor = end + 1;
    }
    if (char *comment = strchr(line, '#')) end = comment;
    while (end > line && (is_blank(end[-1]) || end[-1] == '\r' || end[-1] == '\n')) --end;
    *end = '\0';
    return skip_blanks(line);
}

char *NextPossiblyQuotedString(char **cursor) {
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    char *start = skip_blanks(*cursor);
    char *end;
    if (*start == '"') {
        ++start;
        end = start;
        while (*end != '\0' && *end != '"') ++end;
    } else {
        end = start;
        while (*end != '\0' && !is_blank(*end)) ++end;
    }
    // At the terminator the cursor stays on it, so that the next call sees an empty text, not the bytes
    // after the buffer.
    if (*end != '\0') *end++ = '\0';
    *cursor = skip_blanks(end);
    return start;
}

char *SplitKeyValue(char *line) {
    if (line == nullptr) return nullptr;
    char *equals = strchr(line, '=');
    if (equals == nullptr) return nullptr;
    char *key_end = equals;
    while (key_end > line && is_blank(key_end[-1])) --key_end;
    *key_end = '\0';
    return skip_blanks(equals + 1);
}

const char *SkipPrefix(const char *text, const char *prefix) {
    return after_prefix(text, prefix, [](char a, char b) { return a == b; });
}

const char *StringStartsWithNoCase(const char *text, const char *prefix) {
    return after_prefix(text, prefix, [](char a, char b) { return fold(a) == fold(b); });
}

bool StringEqualsNoCase(const char *left, const char *right) {
    if (left == nullptr || right == nullptr) return left == right;
    const char *rest = StringStartsWithNoCase(left, right);
    return rest != nullptr && *rest == '\0';
}

bool ParseBool(const char *value, bool *result) {
    static const char *const k_true_words[] = {"1", "true", "yes", "on"};
    static const char *const k_false_words[] = {"0", "false", "no", "off"};
    if (value == nullptr) return false;
    for (int i = 0; i < 4; ++i) {
        const bool word_value = StringEqualsNoCase(value, k_true_words[i]);
        if (word_value || StringEqualsNoCase(value, k_false_words[i])) {
            if (result == nullptr) return word_value;
            *result = word_value;
            return true;
        }
    }
    return false;
}

void StrSet(char **destination, const char *source) {
    if (destination == nullptr) return;
    char *copy = nullptr;
    if (source != nullptr) {
        // Copied before the old string is released: source may be that very string.
        copy = strdup(source);
        if (copy == nullptr) return;
    }
    free(*destination);
    *destination = copy;
}

char *ReplaceFilenameWithNewPath(const char *old_path, const char *new_name) {
    if (old_path == nullptr || new_name == nullptr) return nullptr;
    size_t keep = 0;
    for (size_t i = 0; old_path[i] != '\0'; ++i)
        if (old_path[i] == '/' || old_path[i] == '\\') keep = i + 1;
    const size_t name_length = strlen(new_name);
    if (name_length >= SIZE_MAX - keep) return nullptr;
    char *joined = static_cast<char *>(malloc(keep + name_length + 1));
    if (joined == nullptr) return nullptr;
    memcpy(joined, old_path, keep);
    memcpy(joined + keep, new_name, name_length + 1);
    return joined;
}

uint8_t *quorvelind_read_whole_file(const char *name, size_t *length) {
    if (length != nullptr) *length = 0;
    if (name == nullptr) return nullptr;
    FILE *file = fopen(name, "rb");
    if (file == nullptr) return nullptr;
    uint8_t *buffer = nullptr;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size >= 0 && fseek(file, 0, SEEK_SET) == 0)
        buffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(size) + 1));
    const size_t got = buffer != nullptr ? fread(buffer, 1, static_cast<size_t>(size), file) : 0;
    const bool closed = fclose(file) == 0;
    if (buffer == nullptr || got != static_cast<size_t>(size) || !closed) {
        free(buffer);
        return nullptr;
    }
    buffer[size] = 0;
    if (length != nullptr) *length = static_cast<size_t>(size);
    return buffer;
}

}  // extern "C"
