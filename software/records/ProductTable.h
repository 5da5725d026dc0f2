// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>

quint8 normaliseType(quint8 b);
bool isDefinedType(quint8 t);
bool isProductType(quint8 t);
QString productCode(quint8 t);
QString productShortName(quint8 t);
QString productLongName(quint8 t);

// Product identification word: a type byte and three auxiliary bytes.
struct ProductInfo
{
    quint8 type = 0;
    std::array<quint8, 3> aux { { 0xFF, 0xFF, 0xFF } };
    int raw_type = 0;

    ProductInfo() = default;
    ProductInfo(quint8 b0, quint8 b1, quint8 b2, quint8 b3);

    // Two words stand for the same product when their types are equal.
    bool sameProduct(const ProductInfo& other) const { return type == other.type; }
    QString toString() const;
};
