// Rental sessions on both backends: a test of a parameterised fixture
// derived from RentalOnBackends runs once on the embedded data files and
// once more with every program it starts mirrored by the same program on a
// fresh PostgreSQL database of the test's own (one per data directory),
// typed at with the same keys and waited for on the same screens. Once the
// programs on a directory have ended, the CSV exports of the directory and
// of its database must be the same, and the database's chains sound.
//
//   class RentalShop : public RentalOnBackends {};
//   TEST_P(RentalShop, Something) { TempDir d; Rental r(d.path()); ... }
//   VNL_ON_BOTH_BACKENDS(RentalShop);
//
// The cases are named Backends/<Suite>.<Case>/files and .../server; the
// CMake rules give the server ones the label pg.
#pragma once

#include "e2e_rental.h"
#include "pg_cluster.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace vnl::e2e {

enum class Backend { files, server };

std::string backendName(const ::testing::TestParamInfo<Backend> &info);
// For gtest's messages: "files" or "server".
void PrintTo(Backend backend, std::ostream *os);

// The CSV exports of a rental directory, or of a database when `database`
// is set, file name to contents; a failed export is a test failure.
std::map<std::string, std::string> exportCsv(const std::filesystem::path &dir, const std::string &database,
                                             const std::filesystem::path &out);

class RentalOnBackends : public ::testing::TestWithParam<Backend>, public ServerSide {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string conninfo(const std::filesystem::path &dir) override;
    void ended(const std::filesystem::path &dir) override;

  private:
    std::map<std::filesystem::path, std::unique_ptr<vnl::test::PgDatabase>> databases_;
};

}  // namespace vnl::e2e

#define VNL_ON_BOTH_BACKENDS(fixture)                                                                \
    INSTANTIATE_TEST_SUITE_P(Backends, fixture,                                                      \
                             ::testing::Values(vnl::e2e::Backend::files, vnl::e2e::Backend::server), \
                             vnl::e2e::backendName)
