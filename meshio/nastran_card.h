#pragma once
// Bulk-data cards of Nastran files: a card is its name and its data fields,
// gathered over continuation lines in any mix of small-field (8 columns),
// large-field (16 columns, name or continuation marked "*") and comma
// free-field lines. Field 10 of each line (the continuation mark) is dropped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/mesh_file.h"

struct KvNastranCard {
    std::string name;                 // upper-cased, without a trailing "*"
    std::vector<std::string> fields;  // data fields 2, 3, ... trimmed; blank fields are empty
    int64_t line = 0;                 // 1-based line number of the card's first line

    // Field k in the Nastran count (2 is the first data field); empty beyond the card.
    std::string_view Field(size_t k) const {
        return k >= 2 && k - 2 < fields.size() ? std::string_view(fields[k - 2]) : std::string_view();
    }
};

class KvNastranCardReader {
public:
    explicit KvNastranCardReader(KvMeshLineReader& reader) : reader_(reader) {}

    // The next card; false at the end of the input. Comment lines ("$" in
    // column 1) and blank lines are passed over; a continuation line with no
    // card before it is dropped.
    bool Next(KvNastranCard& card);
    // Starts again from the first line (the reader is rewound).
    bool Rewind();
    int64_t GetPosition() const { return reader_.GetPosition(); }

private:
    bool Fetch();  // reads the next meaningful line into pending_
    KvMeshLineReader& reader_;
    std::string pending_;
    bool hasPending_ = false;
    int64_t lineNumber_ = 0;
    int64_t pendingLine_ = 0;
};

// Integer field: optional sign and digits only, within 32 bits.
bool KvNastranParseInt(std::string_view field, int32_t& out);
// Real field in any Nastran form: "1.5", "-.5", "1.5E-3", "1.5D-3" and the
// implicit exponents "1.5-3", "1.5+3"; integers are accepted too. Finite only.
bool KvNastranParseReal(std::string_view field, double& out);

// A real in at most 16 characters, right-justified to 16, with as many
// significant digits as fit (ten for ordinary exponents).
std::string KvNastranFormatReal16(double value);
