// The page's own files, built into the program (cmake/embed_files.cmake
// makes their source from index.html, app.js and style.css beside this).
#pragma once

#include <span>
#include <string_view>

namespace plcsim {

struct EmbeddedFile {
    std::string_view path;  // "/app.js"
    std::string_view bytes;
};

std::span<const EmbeddedFile> embedded_files();

struct PageFile {
    std::string_view bytes;
    const char *contentType;
};

// The file served at path, if the page has one there.
const PageFile *page_file(std::string_view path);

}  // namespace plcsim
