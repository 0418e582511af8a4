// Helpers shared by every script of the package.
var Velotide = (function () {
    var module = {};

    // The vendor id of the handhelds, as the port records write it (decimal text).
    module.vendorId = "8636";

    module.log = function (text) {
        print("Velotide: " + text);
    };

    // Calls the program-side object's member when the program offers it; scripts run before
    // and after the program publishes its bindings.
    module.emit = function (target, name) {
        if (target && typeof target[name] === "function") {
            var args = Array.prototype.slice.call(arguments, 2);
            target[name].apply(target, args);
            return true;
        }
        return false;
    };

    // What a link reads as the handheld's answer to "STATUS?": one line, "STATUS <esn>
    // status=<word> battery=<percent> firmware=<version> rounds=<count>".
    module.statusLinePattern = "STATUS [^\\r\\n]*\\r?\\n";

    // The fields of a status line by name, as texts, with the ESN under "esn"; null for a line
    // that is no status.
    module.statusOf = function (line) {
        var parts = String(line).replace(/\r?\n$/, "").split(" ");
        if (parts[0] !== "STATUS" || parts.length < 2)
            return null;
        var status = { esn: parts[1] };
        for (var i = 2; i < parts.length; ++i) {
            var at = parts[i].indexOf("=");
            if (at > 0)
                status[parts[i].substring(0, at)] = parts[i].substring(at + 1);
        }
        return status;
    };

    // Writes a handheld's status into its device record, which the tray and the device list
    // read: the same fields whichever link the status came over.
    module.recordStatus = function (info, status) {
        if (!info || !status)
            return;
        if (status.status !== undefined)
            info.status = status.status;
        if (status.battery !== undefined && isFinite(Number(status.battery)))
            info.battery = Number(status.battery);
        if (status.firmware !== undefined)
            info.firmware = status.firmware;
        if (status.rounds !== undefined)
            info.rounds = status.rounds;
    };

    module.bindMethod = function (object, method) {
        return function () {
            return method.apply(object, arguments);
        };
    };

    // A new object whose prototype is `base`: how one script type takes over another's members.
    module.derive = function (base) {
        var Derived = function () {};
        Derived.prototype = base;
        return new Derived();
    };

    // A table of records keyed by text.
    module.Table = function () {
        this.entries = {};
        this.count = 0;
    };
    module.Table.prototype.put = function (key, value) {
        if (!this.entries.hasOwnProperty(key))
            this.count += 1;
        this.entries[key] = value;
    };
    module.Table.prototype.get = function (key) {
        return this.entries.hasOwnProperty(key) ? this.entries[key] : null;
    };
    module.Table.prototype.remove = function (key) {
        if (!this.entries.hasOwnProperty(key))
            return null;
        var value = this.entries[key];
        delete this.entries[key];
        this.count -= 1;
        return value;
    };
    module.Table.prototype.keys = function () {
        var keys = [];
        for (var key in this.entries) {
            if (this.entries.hasOwnProperty(key))
                keys.push(key);
        }
        return keys;
    };

    return module;
})();
