#include "data/last_server.hpp"

#include "base/safe_write.hpp"

namespace velmar_lib {

velmar_core::Status write_last_server(const std::filesystem::path& data_dir,
                                      std::string_view scope) {
    const std::filesystem::path target = data_dir / "last_server.txt";
    return safe_write::replace_file(target, safe_write::unique_temp(target), scope, 0644, true);
}

}  // namespace velmar_lib
