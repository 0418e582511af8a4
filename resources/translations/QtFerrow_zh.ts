<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Velotide Express</source>
        <translation>关于 Velotide Express</translation>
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
        <translation>Velotide Express 使您的 Tavrin 能够与 Pelgrid 网站通信。</translation>
    </message>
    <message>
        <source>Velotide Express uses the following technologies:</source>
        <translation>Velotide Express 使用以下技术:</translation>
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
        <translation>您的 %2 (%1) 已连接，可以同步。</translation>
    </message>
    <message>
        <source>Your %1 is connected and ready to sync.</source>
        <translation>您的 %1 已连接，可以同步。</translation>
    </message>
    <message>
        <source>Your %2 (%1) is no longer connected.</source>
        <translation>您的 %2 (%1) 已断开连接。</translation>
    </message>
    <message>
        <source>Your %1 is no longer connected.</source>
        <translation>您的 %1 已断开连接。</translation>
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
        <translation>选项(&amp;O)</translation>
    </message>
    <message>
        <source>&amp;Open Data Folder</source>
        <translation>打开数据文件夹(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Diagnostics</source>
        <translation>诊断(&amp;D)</translation>
    </message>
    <message>
        <source>Show &amp;Log Output</source>
        <translation>显示日志(&amp;L)</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>关于(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>退出(&amp;X)</translation>
    </message>
</context>
<context>
    <name>FerrowTrayModel</name>
    <message>
        <source>&lt;b&gt;Velotide Express&lt;/b&gt; allows your Tavrin to communicate with the Pelgrid website.  &lt;br/&gt;&lt;br/&gt;Are you sure you want to exit?</source>
        <translation>&lt;b&gt;Velotide Express&lt;/b&gt; 让您的 Tavrin 与 Pelgrid 网站通信。&lt;br/&gt;&lt;br/&gt;确定要退出吗？</translation>
    </message>
    <message>
        <source>No program could open the data folder. It is here:
%1</source>
        <translation>没有程序能打开数据文件夹。它位于：
%1</translation>
    </message>
</context>
<context>
    <name>LoggerView</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>查找</translation>
    </message>
    <message>
        <source>&amp;Mark</source>
        <translation>标记(&amp;M)</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>&amp;Done</source>
        <translation>完成(&amp;D)</translation>
    </message>
    <message>
        <source>Context</source>
        <translation>上下文</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>首选项</translation>
    </message>
    <message>
        <source>Automatically start on login</source>
        <translation>登录时自动启动</translation>
    </message>
    <message>
        <source>Update Settings</source>
        <translation>更新设置</translation>
    </message>
    <message>
        <source>Tray Update Mode:</source>
        <translation>托盘更新模式:</translation>
    </message>
    <message>
        <source>App Update Mode:</source>
        <translation>应用程序更新模式:</translation>
    </message>
    <message>
        <source>Boot Update Mode:</source>
        <translation>Boot 更新模式:</translation>
    </message>
    <message>
        <source>Map Pack Update Mode:</source>
        <translation>地图包更新模式:</translation>
    </message>
    <message>
        <source>eBoot Update Mode:</source>
        <translation>eBoot 更新模式:</translation>
    </message>
    <message>
        <source>Automatically Archive Logs</source>
        <translation>自动归档日志</translation>
    </message>
    <message>
        <source>Logging Settings</source>
        <translation>日志设置</translation>
    </message>
    <message>
        <source>Log to console</source>
        <translation>记录到控制台</translation>
    </message>
    <message>
        <source>File Logging Mode:</source>
        <translation>文件日志模式:</translation>
    </message>
    <message>
        <source>Internals</source>
        <translation>内部设置</translation>
    </message>
    <message>
        <source>Allow incoming http requests</source>
        <translation>允许传入的 HTTP 请求</translation>
    </message>
    <message>
        <source>In diagnostic mode</source>
        <translation>诊断模式</translation>
    </message>
    <message>
        <source>Serial Work Delay:</source>
        <translation>串口工作延迟:</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>The serial work delay must be a whole number of milliseconds from %1 to %2.</source>
        <translation>串口工作延迟必须是 %1 到 %2 之间的整数毫秒。</translation>
    </message>
</context>
<context>
    <name>ProgressDialog</name>
    <message>
        <source>TID:</source>
        <translation>TID：</translation>
    </message>
    <message>
        <source>Do not unplug your Tavrin.</source>
        <translation>请勿拔下您的 Tavrin。</translation>
    </message>
    <message>
        <source>Waiting for your Tavrin.</source>
        <translation>正在等待您的 Tavrin。</translation>
    </message>
</context>
<context>
    <name>TransactionObserverController</name>
    <message>
        <source>Tavrin finished working.</source>
        <translation>Tavrin 已完成工作。</translation>
    </message>
    <message>
        <source>Tavrin finished working, but<byte value="xd"/>
an error has occurred.<byte value="xd"/>
%1</source>
        <translation>Tavrin 已完成工作，但发生了错误。<byte value="xd"/>
%1</translation>
    </message>
</context>
</TS>
