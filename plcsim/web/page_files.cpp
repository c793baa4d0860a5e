/*
 * Looks up an embedded file by its exact path, in a list built on the first call with each file's
 * content type. The list lives until the program ends and does not change, so a pointer handed out
 * stays good. A path that is not in it gives null.
 */
#include "plcsim/web/page_files.h"

#include <vector>

namespace plcsim {

namespace {

// The ending is compared as it stands, so .HTML counts as unknown and goes out as bytes.
const char *content_type(std::string_view path) {
    if (path.ends_with(".html")) {
        return "text/html; charset=utf-8";
    }
    if (path.ends_with(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (path.ends_with(".css")) {
        return "text/css; charset=utf-8";
    }
    if (path.ends_with(".svg")) {
        return "image/svg+xml";
    }
    return "application/octet-stream";
}

}  // namespace

const PageFile *page_file(std::string_view path) {
    // A browser asks /favicon.ico by itself, whatever the page links.
    if (path == "/favicon.ico") {
        path = "/favicon.svg";
    }
    static const std::vector<std::pair<std::string_view, PageFile>> files = [] {
        std::vector<std::pair<std::string_view, PageFile>> list;
        for (const EmbeddedFile &f : embedded_files()) {
            list.emplace_back(f.path, PageFile{f.bytes, content_type(f.path)});
        }
        return list;
    }();
    for (const auto &[at, file] : files) {
        if (at == path) {
            return &file;
        }
    }
    return nullptr;
}

}  // namespace plcsim
