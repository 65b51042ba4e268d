#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "velmar_core/result.hpp"

namespace velmar_test {

// The value of a result that must succeed; a failure fails the test with the error's text and
// throws, so the test stops there.
template <class T>
T must(velmar_core::Result<T> r) {
    if (!r.ok()) {
        ADD_FAILURE() << r.error();
        throw std::runtime_error(r.error().to_string());
    }
    return std::move(r).value();
}

inline void must(const velmar_core::Status& s) {
    if (!s.ok()) {
        ADD_FAILURE() << s.error();
        throw std::runtime_error(s.error().to_string());
    }
}

// The error's text, or "(no error)": for comparing a failure's words in one expectation.
template <class T>
std::string error_text(const velmar_core::Result<T>& r) {
    return r.ok() ? "(no error)" : r.error().to_string();
}

inline std::string error_text(const velmar_core::Status& s) {
    return s.ok() ? "(no error)" : s.error().to_string();
}

}  // namespace velmar_test
