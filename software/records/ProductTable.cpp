// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProductTable.h"

#include <QVector>

namespace {

// Maps a product type byte to its names and builds the identification word used in records.
// Lookups go through findRow, a linear search over one constant table that is created on first
// use. The ProductInfo constructor passes its first byte through normaliseType, so a byte without
// a row becomes 0xFE while raw_type keeps what was stored. The two range checks look only at the
// number and never consult the table.
struct ProductEntry
{
    quint8 type;
    QString code;
    QString code_name;
    QString short_name;
    QString long_name;
};

// The maker's product family, in table order; read-only once built.
const QVector<ProductEntry>& table()
{
    // Function-local so that other static initialisers may already look products up.
    static const QVector<ProductEntry> rows = {
        { 0x00, QStringLiteral("invalid"), QStringLiteral("Invalid"), QStringLiteral("N/A"),
            QStringLiteral("N/A") },
        { 0xFF, QStringLiteral("undefined"), QStringLiteral("Undefined"), QStringLiteral("?"),
            QStringLiteral("?") },
        { 0x03, QStringLiteral("KELP"), QStringLiteral("Kelpie"), QStringLiteral("Zeta-5"),
            QStringLiteral("Zeta-5 Wireless") },
        { 0x04, QStringLiteral("MINO"), QStringLiteral("Minotaur"), QStringLiteral("Zeta-6"),
            QStringLiteral("Lumetra Zeta-6") },
        { 0x2B, QStringLiteral("GALE"), QStringLiteral("Galen"), QStringLiteral("R7"),
            QStringLiteral("R7 Wireless") },
        { 0x0B, QStringLiteral("R7I"), QStringLiteral("R7i"), QStringLiteral("R7 Industrial"),
            QStringLiteral("R7 Industrial") },
        { 0x84, QStringLiteral("BRAN"), QStringLiteral("Branwen"), QStringLiteral("M3X"),
            QStringLiteral("Lumetra M3 & M3X") },
        { 0x1E, QStringLiteral("CORI"), QStringLiteral("Corin"), QStringLiteral("M30"),
            QStringLiteral("Lumetra M30") },
        { 0x24, QStringLiteral("FENN"), QStringLiteral("Fennel"), QStringLiteral("M4"),
            QStringLiteral("Lumetra M4") },
        { 0x8C, QStringLiteral("TARN"), QStringLiteral("Tarnix"), QStringLiteral("Q20 or Q20X"),
            QStringLiteral("Lumetra Q20X & Q20 series") },
        { 0xFE, QStringLiteral("unknown"), QStringLiteral("Unknown"), QStringLiteral("unknown"),
            QStringLiteral("unknown") },
    };
    return rows;
}

// Built during static initialisation, before any thread can race for the first lookup.
[[maybe_unused]] const QVector<ProductEntry>& builtAtStart = table();

// The pointer leads into the static table, so it stays usable after the call; a byte without a row
// gives null.
const ProductEntry* findRow(quint8 t)
{
    for (const ProductEntry& row : table()) {
        if (row.type == t)
            return &row;
    }
    return nullptr;
}

constexpr quint8 unknownType = 0xFE;

} // namespace

// 0x2B has a row and stays, 0x05 has none and becomes 0xFE. 0x00 and 0xFF have rows of their own,
// so they stay distinct from "unknown".
quint8 normaliseType(quint8 b)
{
    return findRow(b) ? b : unknownType;
}

// Shuts out 0x00 and 0xFF but lets 0xFE through, so callers must test for "unknown" themselves.
bool isDefinedType(quint8 t)
{
    return t >= 1 && t <= 254;
}

// Narrower than isDefinedType by 0xFE alone. An unlisted byte such as 0x05 passes unless it was
// normalised first.
bool isProductType(quint8 t)
{
    return t >= 1 && t <= 253;
}

// The fallback text appears only for a byte that was not normalised, since 0xFE has a row.
QString productCode(quint8 t)
{
    const ProductEntry* row = findRow(t);
    return row ? row->code : QStringLiteral("impossible type");
}

QString productShortName(quint8 t)
{
    const ProductEntry* row = findRow(t);
    return row ? row->short_name : QString();
}

QString productLongName(quint8 t)
{
    const ProductEntry* row = findRow(t);
    return row ? row->long_name : QString();
}

ProductInfo::ProductInfo(quint8 b0, quint8 b1, quint8 b2, quint8 b3)
    : type(normaliseType(b0))
    , aux { { b1, b2, b3 } }
    , raw_type(b0)
{
}

QString ProductInfo::toString() const
{
    QString text = QStringLiteral("ProductInfo: %1 (%2)").arg(productCode(type)).arg(int(type));
    const bool auxErased = aux[0] == 0xFF && aux[1] == 0xFF && aux[2] == 0xFF;
    // The bytes are added when they tell something more: 0x05 with erased auxiliary bytes gives
    // "ProductInfo: unknown (254) [05 ff ff ff]", whereas 0x2B gives just "ProductInfo: GALE
    // (43)".
    if (type == unknownType || !auxErased) {
        text += QStringLiteral(" [%1 %2 %3 %4]")
                    .arg(raw_type, 2, 16, QLatin1Char('0'))
                    .arg(int(aux[0]), 2, 16, QLatin1Char('0'))
                    .arg(int(aux[1]), 2, 16, QLatin1Char('0'))
                    .arg(int(aux[2]), 2, 16, QLatin1Char('0'));
    }
    return text;
}
