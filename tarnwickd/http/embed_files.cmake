# Writes OUTPUT, a C++ file that defines tarnwickd::PanelHtml() and
# tarnwickd::OpenApiJson() from PANEL and OPENAPI, byte for byte: as hex
# arrays, so that no character of the files needs escaping.
function(embed_array variable path)
    file(READ ${path} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    set(${variable} "${hex}" PARENT_SCOPE)
endfunction()
embed_array(panel ${PANEL})
embed_array(openapi ${OPENAPI})
file(WRITE ${OUTPUT}.tmp
"// Generated from tarnwickd/http/ by embed_files.cmake; not to be edited.
#include \"tarnwickd/http/web_assets.h\"

namespace tarnwickd {
namespace {
constexpr unsigned char kPanel[] = {${panel}};
constexpr unsigned char kOpenApi[] = {${openapi}};
}  // namespace

std::string_view PanelHtml() { return {reinterpret_cast<const char*>(kPanel), sizeof kPanel}; }
std::string_view OpenApiJson() { return {reinterpret_cast<const char*>(kOpenApi), sizeof kOpenApi}; }

}  // namespace tarnwickd
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
