<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Velotide Express</source>
        <translation>About Velotide Express</translation>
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
        <translation>Velotide Express allows your Tavrin to talk with the Pelgrid website.</translation>
    </message>
    <message>
        <source>Velotide Express uses the following technologies:</source>
        <translation>Velotide Express uses the following technologies:</translation>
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
        <translation>Your %2 (%1) is connected and ready to sync.</translation>
    </message>
    <message>
        <source>Your %1 is connected and ready to sync.</source>
        <translation>Your %1 is connected and ready to sync.</translation>
    </message>
    <message>
        <source>Your %2 (%1) is no longer connected.</source>
        <translation>Your %2 (%1) is no longer connected.</translation>
    </message>
    <message>
        <source>Your %1 is no longer connected.</source>
        <translation>Your %1 is no longer connected.</translation>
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
        <translation>&amp;Options</translation>
    </message>
    <message>
        <source>&amp;Open Data Folder</source>
        <translation>&amp;Open Data Folder</translation>
    </message>
    <message>
        <source>&amp;Diagnostics</source>
        <translation>&amp;Diagnostics</translation>
    </message>
    <message>
        <source>Show &amp;Log Output</source>
        <translation>Show &amp;Log Output</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>&amp;Exit</translation>
    </message>
</context>
<context>
    <name>FerrowTrayModel</name>
    <message>
        <source>&lt;b&gt;Velotide Express&lt;/b&gt; allows your Tavrin to communicate with the Pelgrid website.  &lt;br/&gt;&lt;br/&gt;Are you sure you want to exit?</source>
        <translation>&lt;b&gt;Velotide Express&lt;/b&gt; allows your Tavrin to communicate with the Pelgrid website.  &lt;br/&gt;&lt;br/&gt;Are you sure you want to exit?</translation>
    </message>
    <message>
        <source>No program could open the data folder. It is here:
%1</source>
        <translation>No program could open the data folder. It is here:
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
        <translation>Find</translation>
    </message>
    <message>
        <source>&amp;Mark</source>
        <translation>&amp;Mark</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>&amp;Done</source>
        <translation>&amp;Done</translation>
    </message>
    <message>
        <source>Context</source>
        <translation>Context</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Options</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>Automatically start on login</source>
        <translation>Automatically start on login</translation>
    </message>
    <message>
        <source>Update Settings</source>
        <translation>Update Settings</translation>
    </message>
    <message>
        <source>Tray Update Mode:</source>
        <translation>Tray Update Mode:</translation>
    </message>
    <message>
        <source>App Update Mode:</source>
        <translation>App Update Mode:</translation>
    </message>
    <message>
        <source>Boot Update Mode:</source>
        <translation>Boot Update Mode:</translation>
    </message>
    <message>
        <source>Map Pack Update Mode:</source>
        <translation>Map Pack Update Mode:</translation>
    </message>
    <message>
        <source>eBoot Update Mode:</source>
        <translation>eBoot Update Mode:</translation>
    </message>
    <message>
        <source>Automatically Archive Logs</source>
        <translation>Automatically Archive Logs</translation>
    </message>
    <message>
        <source>Logging Settings</source>
        <translation>Logging Settings</translation>
    </message>
    <message>
        <source>Log to console</source>
        <translation>Log to console</translation>
    </message>
    <message>
        <source>File Logging Mode:</source>
        <translation>File Logging Mode:</translation>
    </message>
    <message>
        <source>Internals</source>
        <translation>Internals</translation>
    </message>
    <message>
        <source>Allow incoming http requests</source>
        <translation>Allow incoming http requests</translation>
    </message>
    <message>
        <source>In diagnostic mode</source>
        <translation>In diagnostic mode</translation>
    </message>
    <message>
        <source>Serial Work Delay:</source>
        <translation>Serial Work Delay:</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>The serial work delay must be a whole number of milliseconds from %1 to %2.</source>
        <translation>The serial work delay must be a whole number of milliseconds from %1 to %2.</translation>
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
        <translation>Do not unplug your Tavrin.</translation>
    </message>
    <message>
        <source>Waiting for your Tavrin.</source>
        <translation>Waiting for your Tavrin.</translation>
    </message>
</context>
<context>
    <name>TransactionObserverController</name>
    <message>
        <source>Tavrin finished working.</source>
        <translation>Tavrin finished working.</translation>
    </message>
    <message>
        <source>Tavrin finished working, but<byte value="xd"/>
an error has occurred.<byte value="xd"/>
%1</source>
        <translation>Tavrin finished working, but<byte value="xd"/>
an error has occurred.<byte value="xd"/>
%1</translation>
    </message>
</context>
</TS>
