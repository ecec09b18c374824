// Which COM ports this Windows machine has, from the system's device information (SetupAPI):
// each port's name, the USB device behind it and its driver. Ports that the device information
// does not list (those of a compatibility layer such as Wine) come from the serial device map
// and the system's device names.
#include "ports/PortDiscovery.h"

#include "Serial/PortNames.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>

namespace {

std::string Narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
    text.resize(text.find('\0'));
    return text;
}

// 7 for "COM7"; 0 for anything else.
int ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || _strnicmp(name.c_str(), "COM", 3) != 0)
        return 0;
    if (!std::all_of(name.begin() + 3, name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return 0;
    return std::atoi(name.c_str() + 3);
}

std::wstring RegistryProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer - 2,
                                           nullptr))
        return {};
    return buffer; // the first string of a multi-string
}

std::wstring PortNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    const HKEY key =
        SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - 2;
    DWORD type = 0;
    const LONG status =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? name : std::wstring{};
}

// "USB\VID_0483&PID_5740&REV_0200" and the instance id "USB\VID_0483&PID_5740\6D8A1234".
std::optional<UsbDetails> UsbDetailsOf(const std::string& hardwareId, const std::string& instance,
                                       const std::string& manufacturer,
                                       const std::string& product) {
    std::string upper = hardwareId;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto vid = upper.find("VID_");
    const auto pid = upper.find("PID_");
    if (upper.rfind("USB\\", 0) != 0 || vid == std::string::npos || pid == std::string::npos)
        return std::nullopt;
    UsbDetails usb;
    usb.vendorId = hardwareId.substr(vid + 4, 4);
    usb.productId = hardwareId.substr(pid + 4, 4);
    std::transform(usb.vendorId.begin(), usb.vendorId.end(), usb.vendorId.begin(), ::tolower);
    std::transform(usb.productId.begin(), usb.productId.end(), usb.productId.begin(), ::tolower);
    usb.manufacturer = manufacturer;
    usb.product = product;
    // The last part of the instance id is the device's serial number, unless Windows made one
    // up (those hold '&').
    const auto slash = instance.rfind('\\');
    if (slash != std::string::npos && instance.find('&', slash) == std::string::npos)
        usb.serialNumber = instance.substr(slash + 1);
    return usb;
}

void AddDeviceInformationPorts(std::map<int, PortEntry>& ports) {
    const HDEVINFO devices =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const std::string name = Narrow(PortNameOf(devices, device));
        const int number = ComNumber(name);
        if (number == 0)
            continue;
        wchar_t instance[512] = {};
        SetupDiGetDeviceInstanceIdW(devices, &device, instance, 511, nullptr);
        PortEntry entry;
        entry.comName = "COM" + std::to_string(number);
        entry.device = serial::ResolveDeviceName(entry.comName);
        entry.driver = Narrow(RegistryProperty(devices, device, SPDRP_SERVICE));
        std::string friendly = Narrow(RegistryProperty(devices, device, SPDRP_FRIENDLYNAME));
        if (friendly.empty())
            friendly = Narrow(RegistryProperty(devices, device, SPDRP_DEVICEDESC));
        entry.usb = UsbDetailsOf(Narrow(RegistryProperty(devices, device, SPDRP_HARDWAREID)),
                                 Narrow(instance),
                                 Narrow(RegistryProperty(devices, device, SPDRP_MFG)), friendly);
        if (!entry.usb && !friendly.empty())
            entry.driver += (entry.driver.empty() ? "" : ", ") + friendly;
        ports[number] = entry;
    }
    SetupDiDestroyDeviceInfoList(devices);
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one value per serial device present, its data the COM
// name.
void AddSerialDeviceMapPorts(std::map<int, PortEntry>& ports) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256] = {};
        DWORD nameLength = 255;
        wchar_t data[64] = {};
        DWORD dataSize = sizeof data - 2;
        DWORD type = 0;
        if (RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                          reinterpret_cast<BYTE*>(data), &dataSize) != ERROR_SUCCESS)
            break;
        const int number = type == REG_SZ ? ComNumber(Narrow(data)) : 0;
        if (number == 0 || ports.count(number))
            continue;
        PortEntry entry;
        entry.comName = "COM" + std::to_string(number);
        entry.device = serial::ResolveDeviceName(entry.comName);
        entry.driver = Narrow(valueName);
        ports[number] = entry;
    }
    RegCloseKey(key);
}

// Any other COM1-COM100 the system has a device name for (a port mapped by hand, or Wine's
// dosdevices links), named by what it leads to.
void AddDosDevicePorts(std::map<int, PortEntry>& ports) {
    for (int number = 1; number <= 100; ++number) {
        if (ports.count(number))
            continue;
        const std::string name = "COM" + std::to_string(number);
        char target[512] = {};
        if (QueryDosDeviceA(name.c_str(), target, sizeof target - 1) == 0)
            continue;
        PortEntry entry;
        entry.comName = name;
        entry.device = serial::ResolveDeviceName(name);
        entry.driver = target;
        ports[number] = entry;
    }
}

// A candidate is described without the maker that the ports list shows.
std::string Describe(PortEntry port) {
    if (port.usb)
        port.usb->manufacturer.clear();
    return PortDetails(port);
}

} // namespace

std::vector<PortEntry> ListPorts() {
    std::map<int, PortEntry> ports;
    AddDeviceInformationPorts(ports);
    AddSerialDeviceMapPorts(ports);
    AddDosDevicePorts(ports);
    std::vector<PortEntry> list;
    for (auto& [number, entry] : ports)
        list.push_back(std::move(entry));
    return list;
}

// The board's bridge is a USB serial device: every USB COM port may be it.
std::vector<BoardCandidate> FindBoardCandidates() {
    std::vector<BoardCandidate> candidates;
    for (const PortEntry& port : ListPorts()) {
        if (port.usb) {
            BoardCandidate candidate{port.comName, port.device, Describe(port)};
            candidate.unknownUsb = false; // Windows needs no rule to reach it
            candidates.push_back(candidate);
        }
    }
    return candidates;
}

// Windows has no udev: no board is named by a rule.
std::vector<BoardCandidate> FindBoardsNamedByRule() {
    return {};
}

// "COM7" for the system's own COM7; "name (device)" otherwise.
std::string PortDisplayName(const std::string& name, const std::string& device) {
    if (name == device || serial::ResolveDeviceName(name) == device)
        return name;
    return name + " (" + device + ")";
}

// Names the COM ports that are there, so that a board behind one of them can be given with
// --port.
std::string NoBoardsPresentText() {
    const std::vector<PortEntry> ports = ListPorts();
    if (ports.empty()) {
        return "no COM port is present";
    }
    std::string names;
    for (const PortEntry& port : ports) {
        names += (names.empty() ? "" : ", ") + port.comName;
    }
    return "no USB COM port is present (" + names + (ports.size() == 1 ? " is" : " are") +
           " not on USB)";
}

std::string NoPortsLine() {
    return "This machine has no COM port.";
}

std::string PortsNote() {
    return "";
}

std::string PortHelp() {
    return "PORT is COM<n> or a bare number n (COM<n>), opened as \\\\.\\COM<n>, so COM10 and "
           "above\nwork too. Without --port or --all the port the variable OSTRUM_PORT names "
           "is used,\nelse the one USB serial port present (see `ostrum-flash ports`).\n";
}

std::string AllBoardsHelp() {
    return "every board present: every USB serial port (program, verify, read, erase, info, watch)";
}

std::string SetupHelp() {
    return "nothing to do on Windows: the system's USB serial driver gives the board's port to "
           "every user";
}
