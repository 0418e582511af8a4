<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Velotide Express</source>
        <translation>Über Velotide Express</translation>
    </message>
    <message>
        <source>&lt;!DOCTYPE HTML PUBLIC &quot;-//W3C//DTD HTML 4.0//EN&quot; &quot;http://www.w3.org/TR/REC-html40/strict.dtd&quot;&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;style type=&quot;text/css&quot;&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=&quot; font-family:&apos;Arial&apos;;&quot;&gt;
&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;Qt (&lt;a href=&quot;https://www.qt.io&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;https://www.qt.io&lt;/span&gt;&lt;/a&gt;)&lt;/p&gt;
&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;libusb (&lt;a href=&quot;https://libusb.info&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;https://libusb.info&lt;/span&gt;&lt;/a&gt;)&lt;/p&gt;
&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;hidapi (&lt;a href=&quot;https://github.com/libusb/hidapi&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;https://github.com/libusb/hidapi&lt;/span&gt;&lt;/a&gt;)&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;!DOCTYPE HTML PUBLIC &quot;-//W3C//DTD HTML 4.0//EN&quot; &quot;http://www.w3.org/TR/REC-html40/strict.dtd&quot;&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;style type=&quot;text/css&quot;&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=&quot; font-family:&apos;Arial&apos;;&quot;&gt;
&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;Qt (&lt;a href=&quot;https://www.qt.io&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;https://www.qt.io&lt;/span&gt;&lt;/a&gt;)&lt;/p&gt;
&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;libusb (&lt;a href=&quot;https://libusb.info&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;https://libusb.info&lt;/span&gt;&lt;/a&gt;)&lt;/p&gt;
&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;hidapi (&lt;a href=&quot;https://github.com/libusb/hidapi&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;https://github.com/libusb/hidapi&lt;/span&gt;&lt;/a&gt;)&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Velotide Express allows your Tavrin to talk with the Pelgrid website.</source>
        <translation>Velotide Express ermöglicht Ihrem Tavrin die Verbindung mit der Pelgrid-Website.</translation>
    </message>
    <message>
        <source>Velotide Express uses the following technologies:</source>
        <translation>Velotide Express verwendet die folgenden Technologien:</translation>
    </message>
    <message>
        <source>© Morvane</source>
        <translation>© Morvane</translation>
    </message>
</context>
<context>
    <name>FerrowController</name>
    <message>
        <source>Your %2 (%1) is connected and ready to sync.</source>
        <translation>Ihr %2 (%1) ist verbunden und bereit zum Synchronisieren.</translation>
    </message>
    <message>
        <source>Your %1 is connected and ready to sync.</source>
        <translation>Ihr %1 ist verbunden und bereit zum Synchronisieren.</translation>
    </message>
    <message>
        <source>Your %2 (%1) is no longer connected.</source>
        <translation>Ihr %2 (%1) ist nicht mehr verbunden.</translation>
    </message>
    <message>
        <source>Your %1 is no longer connected.</source>
        <translation>Ihr %1 ist nicht mehr verbunden.</translation>
    </message>
    <message>
        <source>Velotide Express</source>
        <translation>Velotide Express</translation>
    </message>
</context>
<context>
    <name>FerrowTray</name>
    <message>
        <source>&amp;Options</source>
        <translation>&amp;Optionen</translation>
    </message>
    <message>
        <source>&amp;Open Data Folder</source>
        <translation>&amp;Datenordner öffnen</translation>
    </message>
    <message>
        <source>&amp;Diagnostics</source>
        <translation>D&amp;iagnose</translation>
    </message>
    <message>
        <source>Show &amp;Log Output</source>
        <translation>&amp;Protokoll anzeigen</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>Ü&amp;ber</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>B&amp;eenden</translation>
    </message>
</context>
<context>
    <name>FerrowTrayModel</name>
    <message>
        <source>&lt;b&gt;Velotide Express&lt;/b&gt; allows your Tavrin to communicate with the Pelgrid website.  &lt;br/&gt;&lt;br/&gt;Are you sure you want to exit?</source>
        <translation>&lt;b&gt;Velotide Express&lt;/b&gt; ermöglicht Ihrem Tavrin die Verbindung mit der Pelgrid-Website.  &lt;br/&gt;&lt;br/&gt;Möchten Sie das Programm wirklich beenden?</translation>
    </message>
    <message>
        <source>No program could open the data folder. It is here:
%1</source>
        <translation>Kein Programm konnte den Datenordner öffnen. Er liegt hier:
%1</translation>
    </message>
</context>
<context>
    <name>LoggerView</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>&amp;Mark</source>
        <translation>&amp;Markieren</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>&amp;Done</source>
        <translation>&amp;Fertig</translation>
    </message>
    <message>
        <source>Context</source>
        <translation>Kontext</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Automatically start on login</source>
        <translation>Bei der Anmeldung automatisch starten</translation>
    </message>
    <message>
        <source>Update Settings</source>
        <translation>Aktualisierungseinstellungen</translation>
    </message>
    <message>
        <source>Tray Update Mode:</source>
        <translation>Aktualisierungsmodus Taskleiste:</translation>
    </message>
    <message>
        <source>App Update Mode:</source>
        <translation>Aktualisierungsmodus Anwendung:</translation>
    </message>
    <message>
        <source>Boot Update Mode:</source>
        <translation>Aktualisierungsmodus Boot:</translation>
    </message>
    <message>
        <source>Map Pack Update Mode:</source>
        <translation>Aktualisierungsmodus Kartenpakete:</translation>
    </message>
    <message>
        <source>eBoot Update Mode:</source>
        <translation>Aktualisierungsmodus eBoot:</translation>
    </message>
    <message>
        <source>Automatically Archive Logs</source>
        <translation>Protokolle automatisch archivieren</translation>
    </message>
    <message>
        <source>Logging Settings</source>
        <translation>Protokollierungseinstellungen</translation>
    </message>
    <message>
        <source>Log to console</source>
        <translation>In die Konsole protokollieren</translation>
    </message>
    <message>
        <source>File Logging Mode:</source>
        <translation>Protokollierung in Datei:</translation>
    </message>
    <message>
        <source>Internals</source>
        <translation>Interna</translation>
    </message>
    <message>
        <source>Allow incoming http requests</source>
        <translation>Eingehende HTTP-Anfragen zulassen</translation>
    </message>
    <message>
        <source>In diagnostic mode</source>
        <translation>Im Diagnosemodus</translation>
    </message>
    <message>
        <source>Serial Work Delay:</source>
        <translation>Serielle Arbeitsverzögerung:</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>The serial work delay must be a whole number of milliseconds from %1 to %2.</source>
        <translation>Die serielle Arbeitsverzögerung muss eine ganze Zahl von Millisekunden zwischen %1 und %2 sein.</translation>
    </message>
</context>
<context>
    <name>ProgressDialog</name>
    <message>
        <source>TID:</source>
        <translation>TID:</translation>
    </message>
    <message>
        <source>Do not unplug your Tavrin.</source>
        <translation>Trennen Sie Ihren Tavrin nicht ab.</translation>
    </message>
    <message>
        <source>Waiting for your Tavrin.</source>
        <translation>Warten auf Ihren Tavrin.</translation>
    </message>
</context>
<context>
    <name>TransactionObserverController</name>
    <message>
        <source>Tavrin finished working.</source>
        <translation>Der Tavrin ist fertig.</translation>
    </message>
    <message>
        <source>Tavrin finished working, but<byte value="xd"/>
an error has occurred.<byte value="xd"/>
%1</source>
        <translation>Der Tavrin ist fertig, aber es ist ein Fehler aufgetreten.<byte value="xd"/>
%1</translation>
    </message>
</context>
</TS>
