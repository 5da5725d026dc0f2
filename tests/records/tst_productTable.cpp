// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/ProductTable.h"

#include <QtTest>

// Checks the path from a stored type byte to a product: normaliseType maps the byte to one with a
// table row, the predicates and name functions work on such a type, and ProductInfo joins it with
// the three aux bytes.
class TestProductTable : public QObject
{
    Q_OBJECT

private slots:
    // Only 0 and 255 count as not defined. 254 is defined but no product, so a device with an
    // unlisted type stays apart from one that has no type at all.
    void typeClasses_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("normalised");
        QTest::addColumn<bool>("defined");
        QTest::addColumn<bool>("product");
        QTest::newRow("M4") << 36 << 36 << true << true;
        // normaliseType does not turn 0x23 into 43 as the OTP parser does; the byte goes to 254
        // like others without a row.
        QTest::newRow("0x23 has no row") << 0x23 << 254 << true << false;
        QTest::newRow("invalid") << 0 << 0 << false << false;
        QTest::newRow("undefined") << 255 << 255 << false << false;
        QTest::newRow("unknown") << 254 << 254 << true << false;
        QTest::newRow("1 has no row") << 1 << 254 << true << false;
        QTest::newRow("last product row") << 0x8C << 0x8C << true << true;
    }

    void typeClasses()
    {
        QFETCH(int, byte);
        QFETCH(int, normalised);
        QFETCH(bool, defined);
        QFETCH(bool, product);
        const quint8 type = normaliseType(quint8(byte));
        QCOMPARE(int(type), normalised);
        QCOMPARE(isDefinedType(type), defined);
        QCOMPARE(isProductType(type), product);
    }

    void everyByteNormalisesToARow()
    {
        int products = 0;
        for (int b = 0; b < 256; ++b) {
            const quint8 type = normaliseType(quint8(b));
            // productCode gives this text for a byte without a row, so the check shows that
            // normaliseType lets none of them through.
            QVERIFY(productCode(type) != QLatin1String("impossible type"));
            // Bytes that are mapped elsewhere, such as 1 to 254, are left out, so each product
            // counts once.
            if (type == b && isProductType(type))
                ++products;
        }
        // Adding a product row to the table or removing one changes this count.
        QCOMPARE(products, 8);
    }

    void names_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shortName");
        QTest::addColumn<QString>("longName");
        QTest::newRow("M4") << 36 << "FENN"
                            << "M4"
                            << "Lumetra M4";
        QTest::newRow("Q20") << 140 << "TARN"
                             << "Q20 or Q20X"
                             << "Lumetra Q20X & Q20 series";
        QTest::newRow("M3X") << 132 << "BRAN"
                             << "M3X"
                             << "Lumetra M3 & M3X";
        QTest::newRow("invalid") << 0 << "invalid"
                                 << "N/A"
                                 << "N/A";
        QTest::newRow("undefined") << 255 << "undefined"
                                   << "?"
                                   << "?";
        QTest::newRow("unknown") << 254 << "unknown"
                                 << "unknown"
                                 << "unknown";
        // 7 goes in without normaliseType, which would have made it 254. The code then has a fixed
        // text and both names are empty.
        QTest::newRow("no row") << 7 << "impossible type" << QString() << QString();
    }

    void names()
    {
        QFETCH(int, type);
        QFETCH(QString, code);
        QFETCH(QString, shortName);
        QFETCH(QString, longName);
        QCOMPARE(productCode(quint8(type)), code);
        QCOMPARE(productShortName(quint8(type)), shortName);
        QCOMPARE(productLongName(quint8(type)), longName);
    }

    void text_data()
    {
        // The four stored bytes follow in brackets if an aux byte is not 0xFF or if the type is
        // 254. With an erased type and erased aux bytes there are none.
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<QString>("text");
        QTest::newRow("erased aux") << QByteArray::fromHex("24ffffff") << "ProductInfo: FENN (36)";
        QTest::newRow("aux in use") << QByteArray::fromHex("2401ffff")
                                    << "ProductInfo: FENN (36) [24 01 ff ff]";
        QTest::newRow("no row") << QByteArray::fromHex("50ffffff")
                                << "ProductInfo: unknown (254) [50 ff ff ff]";
        QTest::newRow("stored unknown")
            << QByteArray::fromHex("feffffff") << "ProductInfo: unknown (254) [fe ff ff ff]";
        QTest::newRow("erased type") << QByteArray::fromHex("ffffffff") << "ProductInfo: undefined (255)";
        QTest::newRow("zero aux") << QByteArray::fromHex("0b000a00") << "ProductInfo: R7I (11) [0b 00 0a 00]";
    }

    void text()
    {
        QFETCH(QByteArray, word);
        QFETCH(QString, text);
        // at() returns a char, which may be signed; the cast makes 0xFF come out as 255 and not as
        // -1.
        const auto byte = [&word](int i) { return quint8(word.at(i)); };
        QCOMPARE(ProductInfo(byte(0), byte(1), byte(2), byte(3)).toString(), text);
    }

    void defaultWord()
    {
        // A ProductInfo made without bytes is the invalid product with type 0, not the undefined
        // one that erased memory gives with 255.
        const ProductInfo none;
        QCOMPARE(none.toString(), QStringLiteral("ProductInfo: invalid (0)"));
        QCOMPARE(none.raw_type, 0);
        // Only the type decides whether two words name the same product.
        QVERIFY(ProductInfo(36, 1, 2, 3).sameProduct(ProductInfo(36, 0xFF, 0xFF, 0xFF)));
        QVERIFY(!ProductInfo(36, 0xFF, 0xFF, 0xFF).sameProduct(ProductInfo(43, 0xFF, 0xFF, 0xFF)));
        // Bytes without a row all become "unknown" and so compare equal.
        QVERIFY(ProductInfo(0x50, 0xFF, 0xFF, 0xFF).sameProduct(ProductInfo(0x51, 0xFF, 0xFF, 0xFF)));
    }
};

QTEST_MAIN(TestProductTable)
#include "tst_productTable.moc"
