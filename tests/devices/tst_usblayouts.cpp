// Byte layouts of the HID reports and the vendor USB headers, setup packets and CRC.
#include "devices/transfers/crc16modbus.h"
#include "devices/links/hid/hidmessage.h"
#include "devices/transfers/qxfileheader.h"
#include "devices/transfers/readfileheader.h"
#include "devices/links/usb/usbdeviceinfo.h"
#include "devices/links/usb/usbsetuppacket.h"
#include "devices/transfers/writefileheader.h"
#include "tests/support/testmain.h"

#include <QScopedPointer>

// Pins the exact bytes of the USB and HID formats by comparing built messages with hand-written
// hex, and parses bytes back where a reader exists. The tests need no device, share no state and
// can run in any order. Multi-byte fields go lowest byte first, except in the Qx header, which is
// big-endian. Short, oversized and negative input is covered too, because the readers fill in
// zeros or clamp where data does not fit.
class TestUsbLayouts : public QObject
{
    Q_OBJECT
private slots:
    void crcMatchesTheModbusCheckValue_data();
    void crcMatchesTheModbusCheckValue();
    void crcFedInChunksEqualsCrcOfTheWhole();
    void writeHeaderBytes();
    void writeHeaderRoundTripsAndReadsShortDataAsZeros();
    void readHeaderBytes();
    void setupPacketBytes_data();
    void setupPacketBytes();
    void hidMessageBytes_data();
    void hidMessageBytes();
    void hidMessageKeepsAtMost48DataBytes();
    void replyBodyPayloadFollowsTheLengthField_data();
    void replyBodyPayloadFollowsTheLengthField();
    void qxHeaderReadsBigEndianFields();
    void portIdPutsProductFirst();
};

// 0x4B37 is the published check value of CRC-16/MODBUS for "123456789". The CRC starts at 0xFFFF,
// so empty data returns that value, and a single zero byte still changes it, to 0x40BF.
void TestUsbLayouts::crcMatchesTheModbusCheckValue_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    QTest::newRow("the check string 123456789 gives 0x4B37") << QByteArray("123456789") << 0x4B37;
    QTest::newRow("no bytes leave the initial value") << QByteArray() << 0xFFFF;
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0x40BF;
}

void TestUsbLayouts::crcMatchesTheModbusCheckValue()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(int(Crc16Modbus::checksum(data)), crc);
}

// update() has to carry its state from one call to the next, because file senders feed the CRC
// piece by piece.
void TestUsbLayouts::crcFedInChunksEqualsCrcOfTheWhole()
{
    QByteArray data;
    for (int i = 0; i < 8193; ++i)
        data.append(char(i * 7 + 3));
    Crc16Modbus crc;
    // The chunks are 4096, 4096 and 1 bytes; mid() shortens the last one by itself.
    for (int offset = 0; offset < data.size(); offset += 4096)
        crc.update(data.mid(offset, 4096));
    QCOMPARE(crc.value(), Crc16Modbus::checksum(data));
}

// The hex reads as type 05, size 8193 (0x2001) as 01 20 00 00, address 04 03 02 01, CRC ef be,
// packets 0b 0a and two zero bytes, 15 in total.
void TestUsbLayouts::writeHeaderBytes()
{
    WriteFileHeader header;
    QCOMPARE(header.toData(), QByteArray(15, '\0'));
    header.setTransferType(WriteFileHeader::MapPack);
    header.setSize(8193);
    header.setAddress(0x01020304);
    header.setCRC(0xBEEF);
    header.setPackets(0x0A0B);
    QCOMPARE(header.toData().toHex(' '), QByteArray("05 01 20 00 00 04 03 02 01 ef be 0b 0a 00 00"));
}

void TestUsbLayouts::writeHeaderRoundTripsAndReadsShortDataAsZeros()
{
    WriteFileHeader header;
    header.setTransferType(WriteFileHeader::Odometer);
    // 70000 does not fit in 16 bits, so a size cut to two bytes would fail the round trip.
    header.setSize(70000);
    header.setCRC(0x1234);
    // fromData() returns a pointer that the caller has to delete.
    QScopedPointer<WriteFileHeader> copy(WriteFileHeader::fromData(header.toData()));
    QCOMPARE(copy->toData(), header.toData());
    // Only the type (0x18, which is 24) and the lowest size byte are present. The missing bytes
    // count as zeros, so the size is 0xFF and the CRC 0.
    QScopedPointer<WriteFileHeader> shortOne(WriteFileHeader::fromData(QByteArray::fromHex("18ff")));
    QCOMPARE(int(shortOne->transferType()), 24);
    QCOMPARE(shortOne->size(), 0xFFu);
    QCOMPARE(int(shortOne->CRC()), 0);
}

// A header is 6 bytes: a 4-byte size, here 64 00 00 00 for 100, then the CRC as 37 4b. The two ff
// bytes after it are ignored and do not come back from toData().
void TestUsbLayouts::readHeaderBytes()
{
    ReadFileHeader header = ReadFileHeader::fromData(QByteArray::fromHex("6400000037 4b ffff").replace(' ', ""));
    QCOMPARE(header.size(), 100u);
    QCOMPARE(int(header.crc()), 0x4B37);
    QCOMPARE(header.toData().toHex(), QByteArray("64000000374b"));
    QCOMPARE(ReadFileHeader().toData(), QByteArray(6, '\0'));
    QCOMPARE(ReadFileHeader::fromData(QByteArray::fromHex("05")).size(), 5u);
}

// There is no index column, so those two bytes stay zero in each row. Reads are expected with 63
// zero bytes after the 8 setup bytes, the room for the reply, written as 126 hex digits.
void TestUsbLayouts::setupPacketBytes_data()
{
    QTest::addColumn<int>("requestType");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("a ready request asks for a 63-byte reply")
        << 0xC0 << 220 << 0 << 63 << QByteArray() << QByteArray("c0dc000000003f00") + QByteArray(126, '0');
    // The value 0x0102 appears as 02 01, low byte first. The space is only there for reading and
    // is stripped before the comparison.
    QTest::newRow("a packet request carries the block index in wValue")
        << 0xC0 << 194 << 0x0102 << 63 << QByteArray()
        << QByteArray("c0c202010000 3f00").replace(' ', "") + QByteArray(126, '0');
    QTest::newRow("a command carries its data after the setup packet")
        << 0x40 << 199 << 0 << 3 << QByteArray("\x01\x02\x03", 3) << QByteArray("40c7000000000300010203");
    // wLength decides how much is copied: with a length of 1, "ab" leaves only 61, the 'a'.
    QTest::newRow("data longer than wLength is cut")
        << 0x40 << 216 << 0 << 1 << QByteArray("ab") << QByteArray("40d800000000010061");
}

void TestUsbLayouts::setupPacketBytes()
{
    QFETCH(int, requestType);
    QFETCH(int, request);
    QFETCH(int, value);
    QFETCH(int, length);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    UsbSetupPacket setup;
    setup.requestType = quint8(requestType);
    setup.request = quint8(request);
    setup.value = quint16(value);
    setup.length = quint16(length);
    const QByteArray buffer = setup.toBuffer(data);
    QCOMPARE(buffer.toHex(), expected);
    const UsbSetupPacket back = UsbSetupPacket::fromBuffer(buffer);
    QCOMPARE(int(back.request), request);
    QCOMPARE(int(back.value), value);
    QCOMPARE(int(back.length), length);
    // The direction is bit 0x80 of the request type: 0xC0 reads from the device, 0x40 writes to
    // it.
    QCOMPARE(back.isDeviceToHost(), bool(requestType & 0x80));
}

// The head is a zero byte followed by the four command bytes.
void TestUsbLayouts::hidMessageBytes_data()
{
    QTest::addColumn<quint32>("command");
    QTest::addColumn<QByteArray>("head");
    QTest::newRow("ping") << HIDMessage::Ping << QByteArray("000156aa55");
    QTest::newRow("device info") << HIDMessage::DeviceInfo << QByteArray("000256aa55");
    QTest::newRow("reset rounds") << HIDMessage::ResetRounds << QByteArray("000356aa55");
    QTest::newRow("reset") << HIDMessage::Reset << QByteArray("000656aa55");
    QTest::newRow("clear membership") << HIDMessage::ClearMembership << QByteArray("000856aa55");
    QTest::newRow("reset odometer") << HIDMessage::ResetOdometer << QByteArray("000401aa55");
    QTest::newRow("odometer data") << HIDMessage::OdometerData << QByteArray("000501aa55");
}

void TestUsbLayouts::hidMessageBytes()
{
    QFETCH(quint32, command);
    QFETCH(QByteArray, head);
    HIDMessage message;
    message.setCommand(command);
    const QByteArray bytes = message.toData();
    // 65 bytes are the 17 before the data plus 48 data bytes. Setting only a command leaves the
    // last 60 at zero.
    QCOMPARE(bytes.size(), 65);
    QCOMPARE(bytes.left(5).toHex(), head);
    QCOMPARE(bytes.mid(5), QByteArray(60, '\0'));
}

void TestUsbLayouts::hidMessageKeepsAtMost48DataBytes()
{
    HIDMessage read;
    read.setCommand(HIDMessage::DataRead);
    read.setAddress(0x1000);
    read.setCount(32);
    // After the five head bytes come the address 0x1000 as 00 10 00 00, four zero bytes and the
    // count 32 as 20 00 00 00, so data starts at offset 17.
    QCOMPARE(read.toData().left(17).toHex(),
             QByteArray("007255aa650010000000000000200000"
                        "00"));
    HIDMessage write;
    write.setCommand(HIDMessage::DataWrite);
    // The return value is the number of bytes kept, so a caller with 50 bytes learns that 2 were
    // left out.
    QCOMPARE(write.setData(QByteArray(50, 'x')), 48);
    QCOMPARE(write.toData().mid(17), QByteArray(48, 'x'));
    // A shorter payload replaces the longer one completely; no 'x' may remain behind "ab".
    QCOMPARE(write.setData("ab"), 2);
    QCOMPARE(write.toData().mid(17), QByteArray("ab") + QByteArray(46, '\0'));
}

void TestUsbLayouts::replyBodyPayloadFollowsTheLengthField_data()
{
    QTest::addColumn<qint32>("lengthField");
    QTest::addColumn<int>("payloadSize");
    QTest::newRow("a length of 5 gives bytes 16 to 20") << 5 << 5;
    QTest::newRow("a length of 48 gives the whole payload") << 48 << 48;
    QTest::newRow("a length above 48 is clamped to 48") << 1000 << 48;
    QTest::newRow("a negative length gives nothing") << -3 << 0;
}

// The length field comes from the device and can hold any number. payload() clamps it to 0..48,
// while lengthField() returns it unchanged and lengthFieldIsValid() tells whether it was in range.
// For 1000 that means 48 bytes, a field of 1000 and false.
void TestUsbLayouts::replyBodyPayloadFollowsTheLengthField()
{
    QFETCH(qint32, lengthField);
    QFETCH(int, payloadSize);
    QByteArray payload;
    for (int i = 0; i < 48; ++i)
        payload.append(char('A' + i % 26));
    const HIDReplyBody body(HIDReplyBody::build(HIDMessage::DataRead, 0x2000, lengthField, payload));
    QCOMPARE(body.lengthField(), lengthField);
    QCOMPARE(body.payload(), payload.left(payloadSize));
    QCOMPARE(body.address(), 0x2000u);
    QCOMPARE(body.lengthFieldIsValid(), lengthField >= 0 && lengthField <= 48);
}

// The header is read in two steps, 5 prefix bytes and then 8 location bytes. 00 01 00 00 gives the
// address 0x10000 and 00 00 00 28 the length 40.
void TestUsbLayouts::qxHeaderReadsBigEndianFields()
{
    // The explicit size is needed because the prefix contains a zero byte, which would otherwise
    // end the string.
    const QByteArray bytes = QByteArray("QX\x01\x00\x01", 5) + QByteArray::fromHex("0001000000000028");
    QxFileHeader header = QxFileHeader::fromPrefix(bytes.left(5));
    header.setLocation(bytes.mid(5));
    QVERIFY(header.hasKnownId());
    QVERIFY(header.hasKnownVersion());
    QVERIFY(!header.isLast());
    QCOMPARE(header.address, 0x10000u);
    QCOMPARE(header.length, 40u);
    QCOMPARE(header.toData(), bytes);
    QCOMPARE(QxFileHeader::fromPrefix(QByteArray("AB\0CD", 5)).idText(), QString("AB"));
}

// The order is the reverse of the end point used to open a link, which starts with the vendor
// ("8636::4::..."), so the two strings cannot be exchanged.
void TestUsbLayouts::portIdPutsProductFirst()
{
    UsbDeviceInfo info;
    QCOMPARE(info.vendorId(), quint16(0));
    QVERIFY(info.serialNumber().isEmpty());
    info.setVendorId(8636);
    info.setProductId(4);
    QCOMPARE(info.portId(), QString("4::8636"));
}

FERROW_TEST_MAIN(TestUsbLayouts)
#include "tst_usblayouts.moc"
