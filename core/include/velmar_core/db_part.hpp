#pragma once

// The store's handle, Db (db.hpp), is put together from one part per area of the store: a part
// declares its operations in db_<area>.hpp beside the types they take, and defines them in
// db_<area>.cpp. Callers see one class.

#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"

namespace velmar_core::db {

using model::LocalNode;
using model::NewNode;

class Db;

// The base of each part. Only Db derives from a part, so a part's operations reach the handle
// they belong to through db().
template <class Part>
class DbPart {
protected:
    DbPart() = default;
    const Db& db() const { return static_cast<const Db&>(static_cast<const Part&>(*this)); }
};

}  // namespace velmar_core::db
