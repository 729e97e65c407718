/* Text and file utilities for reading ini-like configuration: in-place tokenisers over a mutable buffer,
 * ASCII case-insensitive comparison, a boolean word parser, heap strings and a whole-file reader. Heap
 * results belong to the caller, who releases them with free(). */
#ifndef QUORVELIND_SUPPORT_UTF8_FS_H
#define QUORVELIND_SUPPORT_UTF8_FS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

char *NextDelim(char **cursor, int separator);
char *NextLineStripComments(char **cursor);
char *NextPossiblyQuotedString(char **cursor);
char *SplitKeyValue(char *line);
const char *SkipPrefix(const char *text, const char *prefix);
const char *StringStartsWithNoCase(const char *text, const char *prefix);
bool StringEqualsNoCase(const char *left, const char *right);
bool ParseBool(const char *value, bool *result);
void StrSet(char **destination, const char *source);
char *ReplaceFilenameWithNewPath(const char *old_path, const char *new_name);
uint8_t *quorvelind_read_whole_file(const char *name, size_t *length);

#ifdef __cplusplus
}
#endif

#endif
