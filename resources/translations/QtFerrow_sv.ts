<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv_SE" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Velotide Express</source>
        <translation>Om Velotide Express</translation>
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
        <translation>Velotide Express låter din Tavrin kommunicera med Pelgrids webbplats.</translation>
    </message>
    <message>
        <source>Velotide Express uses the following technologies:</source>
        <translation>Velotide Express använder följande tekniker:</translation>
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
        <translation>Din %2 (%1) är ansluten och redo att synkronisera.</translation>
    </message>
    <message>
        <source>Your %1 is connected and ready to sync.</source>
        <translation>Din %1 är ansluten och redo att synkronisera.</translation>
    </message>
    <message>
        <source>Your %2 (%1) is no longer connected.</source>
        <translation>Din %2 (%1) är inte längre ansluten.</translation>
    </message>
    <message>
        <source>Your %1 is no longer connected.</source>
        <translation>Din %1 är inte längre ansluten.</translation>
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
        <translation>&amp;Alternativ</translation>
    </message>
    <message>
        <source>&amp;Open Data Folder</source>
        <translation>Öppna &amp;datamappen</translation>
    </message>
    <message>
        <source>&amp;Diagnostics</source>
        <translation>D&amp;iagnostik</translation>
    </message>
    <message>
        <source>Show &amp;Log Output</source>
        <translation>Visa &amp;logg</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>&amp;Om</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>A&amp;vsluta</translation>
    </message>
</context>
<context>
    <name>FerrowTrayModel</name>
    <message>
        <source>&lt;b&gt;Velotide Express&lt;/b&gt; allows your Tavrin to communicate with the Pelgrid website.  &lt;br/&gt;&lt;br/&gt;Are you sure you want to exit?</source>
        <translation>&lt;b&gt;Velotide Express&lt;/b&gt; låter din Tavrin kommunicera med Pelgrids webbplats.  &lt;br/&gt;&lt;br/&gt;Vill du verkligen avsluta?</translation>
    </message>
    <message>
        <source>No program could open the data folder. It is here:
%1</source>
        <translation>Inget program kunde öppna datamappen. Den finns här:
%1</translation>
    </message>
</context>
<context>
    <name>LoggerView</name>
    <message>
        <source>Dialog</source>
        <translation>Dialogruta</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Sök</translation>
    </message>
    <message>
        <source>&amp;Mark</source>
        <translation>&amp;Markera</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Rensa</translation>
    </message>
    <message>
        <source>&amp;Done</source>
        <translation>&amp;Klar</translation>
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
        <translation>Alternativ</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Inställningar</translation>
    </message>
    <message>
        <source>Automatically start on login</source>
        <translation>Starta automatiskt vid inloggning</translation>
    </message>
    <message>
        <source>Update Settings</source>
        <translation>Uppdateringsinställningar</translation>
    </message>
    <message>
        <source>Tray Update Mode:</source>
        <translation>Uppdateringsläge för aktivitetsfältet:</translation>
    </message>
    <message>
        <source>App Update Mode:</source>
        <translation>Uppdateringsläge för programmet:</translation>
    </message>
    <message>
        <source>Boot Update Mode:</source>
        <translation>Uppdateringsläge för Boot:</translation>
    </message>
    <message>
        <source>Map Pack Update Mode:</source>
        <translation>Uppdateringsläge för kartpaket:</translation>
    </message>
    <message>
        <source>eBoot Update Mode:</source>
        <translation>Uppdateringsläge för eBoot:</translation>
    </message>
    <message>
        <source>Automatically Archive Logs</source>
        <translation>Arkivera loggar automatiskt</translation>
    </message>
    <message>
        <source>Logging Settings</source>
        <translation>Loggningsinställningar</translation>
    </message>
    <message>
        <source>Log to console</source>
        <translation>Logga till konsolen</translation>
    </message>
    <message>
        <source>File Logging Mode:</source>
        <translation>Loggning till fil:</translation>
    </message>
    <message>
        <source>Internals</source>
        <translation>Interna inställningar</translation>
    </message>
    <message>
        <source>Allow incoming http requests</source>
        <translation>Tillåt inkommande http-förfrågningar</translation>
    </message>
    <message>
        <source>In diagnostic mode</source>
        <translation>I diagnosläge</translation>
    </message>
    <message>
        <source>Serial Work Delay:</source>
        <translation>Fördröjning för seriellt arbete:</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>The serial work delay must be a whole number of milliseconds from %1 to %2.</source>
        <translation>Fördröjningen för seriellt arbete måste vara ett heltal millisekunder från %1 till %2.</translation>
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
        <translation>Koppla inte från din Tavrin.</translation>
    </message>
    <message>
        <source>Waiting for your Tavrin.</source>
        <translation>Väntar på din Tavrin.</translation>
    </message>
</context>
<context>
    <name>TransactionObserverController</name>
    <message>
        <source>Tavrin finished working.</source>
        <translation>Tavrin är klar.</translation>
    </message>
    <message>
        <source>Tavrin finished working, but<byte value="xd"/>
an error has occurred.<byte value="xd"/>
%1</source>
        <translation>Tavrin är klar, men ett fel har inträffat.<byte value="xd"/>
%1</translation>
    </message>
</context>
</TS>
