#include "image/unpack.h"

#include "io/atomic_output.h"

namespace {

// Writes each row's bytes to a file of the row's name in an AtomicFolder.
class FolderSink : public InflatedSink {
  public:
    explicit FolderSink(AtomicFolder* folder) : m_folder(folder) {}

    bool Start(const PackageTable& table, std::string*) override {
        m_table.rows.assign(table.rows, table.rows + table.count);
        return true;
    }

    bool Take(int row, const uint8_t* data, size_t size, std::string* error) override {
        return StartRowsUpTo(row, error) && m_folder->Write(data, size, error);
    }

    // Starts the files of the rows that received no byte (empty rows) up to and including
    // `row`. Returns false with *error set when one cannot be created.
    bool StartRowsUpTo(int row, std::string* error) {
        for (; m_started <= row; ++m_started) {
            if (!m_folder->StartFile(m_table.rows[m_started].name, error)) return false;
        }
        return true;
    }

    int RowCount() const {
        return static_cast<int>(m_table.rows.size());
    }

  private:
    OwnedTable m_table;  // the table the check follows, from Start on
    AtomicFolder* m_folder;
    int m_started = 0;  // rows whose files have been started
};

}  // namespace

PackageCheck UnpackPackage(ByteSource* image, const std::string& imagePath, CheckOptions options,
                           const std::string& folder, const PartialNames& partials) {
    AtomicFolder output(partials);
    PackageCheck check;
    if (!output.Open(folder, &check.failure)) return check;
    FolderSink sink(&output);
    options.sink = &sink;
    check = CheckPackage(image, imagePath, options);
    if (!check.ok()) return check;  // the folder goes with `output`
    if (sink.StartRowsUpTo(sink.RowCount() - 1, &check.failure)) {
        (void)output.Commit(&check.failure);  // a failure is in check.failure
    }
    return check;
}
