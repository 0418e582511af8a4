#pragma once

#include <QString>

// A small sysfs and /dev in a folder, laid out as Linux lays out its serial ports, for the serial
// enumerator to read in place of the real ones. Links are absolute paths inside the folder.
class SysfsTree
{
public:
    // Builds sys/ and dev/ under root, making root when it does not exist.
    explicit SysfsTree(const QString &root);

    QString sysRoot() const { return m_root + QLatin1String("/sys"); }
    QString devRoot() const { return m_root + QLatin1String("/dev"); }

    // A USB-serial adapter: the USB device `usbName` (ids as sysfs writes them, in hex; a null
    // product writes no product file), its first interface, and the tty below it. Drivers that
    // make a port device of their own (cp210x, ftdi_sio: "ttyUSB0/tty/ttyUSB0") and those that
    // hang the tty on the interface (cdc_acm: "tty/ttyACM0") are both laid out as the kernel does.
    // Returns the tty's sysfs folder.
    QString addUsbSerialPort(const QString &tty, const QString &usbName, const QString &vendorId,
                             const QString &productId, const QString &product, const QString &driver);
    // One of the idle ports the legacy serial8250 platform device registers.
    void addSerial8250Placeholder(const QString &tty);
    // A port of the 8250 driver found by firmware (a real UART).
    void addPlatformUart(const QString &tty);
    // A virtual console: no device behind it.
    void addVirtualConsole(const QString &tty);
    // A tty whose device link leads nowhere.
    void addDanglingPort(const QString &tty);
    void removePort(const QString &tty);
    // dev/<tty> becomes a link to `target` (a pty's slave, so a link opens it).
    void setNode(const QString &tty, const QString &target);
    // A network interface of type Ethernet: below a USB device (ids in hex as sysfs writes
    // them) when `usbName` is given, else on a PCI function.
    void addNetInterface(const QString &name, const QString &usbName = QString(), const QString &vendorId = QString(),
                         const QString &productId = QString(), const QString &product = QString());
    void removeNetInterface(const QString &name);
    // class/tty becomes a plain file: listing it fails even for root.
    void breakClass();

private:
    // A port of the serial core: its port device (driver "port") with the tty below it.
    void addSerialCorePort(const QString &device, const QString &tty);
    void makeDir(const QString &path);
    void writeFile(const QString &path, const QString &text);
    void link(const QString &target, const QString &linkPath);

    QString m_root;
};
