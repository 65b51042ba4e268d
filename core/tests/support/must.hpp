#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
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

}  // namespace velmar_test
