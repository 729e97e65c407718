#include "builder-shell/internal/host/receipt.h"

#include <fcntl.h>
#include <unistd.h>

#include "internal/common/files.h"
#include "internal/common/json.h"

namespace builder::host {

namespace {

Status decodeStamp(const json::Value &value, json::Mode mode, FileStamp &stamp) {
    return json::Fields("FileStamp")
        .add("size", stamp.size)
        .add("modified", stamp.modified)
        .add("mode", stamp.mode)
        .decode(value, mode);
}

Status decodeStampTable(const json::Value &value, json::Mode mode, std::optional<StampTable> &out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_object()) return Error{"json: cannot decode " + json::kindName(value) + " into map"};
    StampTable table;
    for (const auto &[path, member] : value.items()) {
        // Each member is decoded into a fresh stamp; a repeated path keeps its last stamp.
        FileStamp stamp;
        Status decoded = decodeStamp(member, mode, stamp);
        if (!decoded) return decoded;
        table[path] = stamp;
    }
    out = std::move(table);
    return {};
}

}  // namespace

FileStamp StampFile(const struct stat &info) {
    uint32_t mode = info.st_mode & 0777;
    if (info.st_mode & S_ISUID) mode |= 0x800000;
    if (info.st_mode & S_ISGID) mode |= 0x400000;
    if (info.st_mode & S_ISVTX) mode |= 0x100000;
    // Times after 2262 do not fit 64 bits in nanoseconds, and any file may carry one: the product wraps
    // (unsigned arithmetic) instead of overflowing, so such a file still gets a stamp of its own.
    const uint64_t nanoseconds = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                                 static_cast<uint64_t>(info.st_mtim.tv_nsec);
    return FileStamp{static_cast<int64_t>(info.st_size), static_cast<int64_t>(nanoseconds), mode};
}

std::string encodeReceipt(const payloadReceipt &receipt) {
    json::Value files = json::Value::object();
    if (receipt.files) {
        // The table's paths are unique and already in byte order, so they are appended as they come: a
        // look-up per path in the ordered object would make writing a large receipt quadratic.
        auto &members =
            static_cast<json::Value::object_t::Container &>(files.get_ref<json::Value::object_t &>());
        members.reserve(receipt.files->size());
        for (const auto &[path, stamp] : *receipt.files) {
            json::Value entry = json::Value::object();
            entry["size"] = stamp.size;
            entry["modified"] = stamp.modified;
            entry["mode"] = stamp.mode;
            members.emplace_back(path, std::move(entry));
        }
    }
    json::Value document = json::Value::object();
    document["schema"] = receipt.schema;
    document["inputId"] = receipt.inputId;
    document["files"] = receipt.files ? std::move(files) : json::Value(nullptr);
    return json::compact(document) + "\n";
}

std::optional<StampTable> readPayloadReceipt(const std::string &receiptPath, const std::string &inputId) {
    auto text = files::readSmallFile(receiptPath, kReceiptLimit, Error{"invalid receipt"});
    if (!text) return std::nullopt;
    auto document = json::parse(*text, receiptPath);
    if (!document) return std::nullopt;
    payloadReceipt receipt;
    Status decoded = json::Fields("payloadReceipt")
                         .add("schema", receipt.schema)
                         .add("inputId", receipt.inputId)
                         .add("files",
                              [&receipt](const json::Value &value, json::Mode mode) {
                                  return decodeStampTable(value, mode, receipt.files);
                              })
                         .decode(*document, json::Mode::Lenient);
    if (!decoded || receipt.schema != 1 || receipt.inputId != inputId) return std::nullopt;
    return std::move(receipt.files);
}

Status savePayloadReceipt(const Context &context, const std::string &receiptPath,
                          const payloadReceipt &receipt) {
    files::ReplaceOptions options;
    options.tempPrefix = ".verification-";
    options.syncToDisk = false;
    options.beforeRename = [&context] { return context.check(); };
    return files::replaceFile(receiptPath, encodeReceipt(receipt), options);
}

}  // namespace builder::host
