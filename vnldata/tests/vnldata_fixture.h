// A populated data directory of the rental layout, made by importing
// generated export files, and helpers to run vnldata on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "read_file.h"
#include "run_command.h"
#include "temp_dir.h"

namespace vnl::datatest {

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;  // without the header
using Export = std::map<std::string, Rows>;          // file -> rows

// Rows of the rental files: `videos` videos, `customers` customers and
// `transactions` transactions (a few without a customer), from a seed.
Export rentalRows(unsigned seed, int videos, int customers, int transactions);

// Writes <file>.csv files (rental column order) into `dir`.
void writeCsv(const fs::path &dir, const Export &rows);
// Parses the CSV files of an export (RFC 4180) into rows, header checked
// against the rental columns.
Export readCsv(const fs::path &dir);

// All rows of one CSV file, the header first.
Rows readCsvFile(const fs::path &p);

std::vector<std::string> rentalColumns(const std::string &file);

CommandResult vnldata(const std::vector<std::string> &args, const fs::path &workdir = {});

// The bytes of every file in a directory.
std::map<std::string, std::string> snapshot(const fs::path &dir);
using vnl::test::readfile;
void writeFile(const fs::path &p, const std::string &bytes);

class TempDir : public vnl::test::TempDir {
  public:
    TempDir() : vnl::test::TempDir("vnldata_test") {}
};

}  // namespace vnl::datatest
