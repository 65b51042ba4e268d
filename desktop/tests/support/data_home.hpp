#pragma once

// Points the data folder's environment at a fresh folder for one test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace velmar_test {

class DataHome : public testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", (home_ / "share").c_str(), 1);
        setenv("HOME", home_.path().c_str(), 1);
    }
    std::filesystem::path app_dir() const { return home_ / "share" / "app.velmar.desktop"; }

    TempDir home_;
};

}  // namespace velmar_test
