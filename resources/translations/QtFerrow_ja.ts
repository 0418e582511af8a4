<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Velotide Express</source>
        <translation>Velotide Express について</translation>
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
        <translation>Velotide Express は、お使いの Tavrin と Pelgrid の Web サイトとの通信を可能にします。</translation>
    </message>
    <message>
        <source>Velotide Express uses the following technologies:</source>
        <translation>Velotide Express は次の技術を使用しています:</translation>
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
        <translation>%2 (%1) が接続され、同期の準備ができました。</translation>
    </message>
    <message>
        <source>Your %1 is connected and ready to sync.</source>
        <translation>%1 が接続され、同期の準備ができました。</translation>
    </message>
    <message>
        <source>Your %2 (%1) is no longer connected.</source>
        <translation>%2 (%1) の接続が切断されました。</translation>
    </message>
    <message>
        <source>Your %1 is no longer connected.</source>
        <translation>%1 の接続が切断されました。</translation>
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
        <translation>オプション(&amp;O)</translation>
    </message>
    <message>
        <source>&amp;Open Data Folder</source>
        <translation>データフォルダーを開く(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Diagnostics</source>
        <translation>診断(&amp;D)</translation>
    </message>
    <message>
        <source>Show &amp;Log Output</source>
        <translation>ログを表示(&amp;L)</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>バージョン情報(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>終了(&amp;X)</translation>
    </message>
</context>
<context>
    <name>FerrowTrayModel</name>
    <message>
        <source>&lt;b&gt;Velotide Express&lt;/b&gt; allows your Tavrin to communicate with the Pelgrid website.  &lt;br/&gt;&lt;br/&gt;Are you sure you want to exit?</source>
        <translation>&lt;b&gt;Velotide Express&lt;/b&gt; は Tavrin と Pelgrid の Web サイトとの通信を可能にします。&lt;br/&gt;&lt;br/&gt;終了してもよろしいですか?</translation>
    </message>
    <message>
        <source>No program could open the data folder. It is here:
%1</source>
        <translation>データフォルダーを開けるプログラムがありません。場所:
%1</translation>
    </message>
</context>
<context>
    <name>LoggerView</name>
    <message>
        <source>Dialog</source>
        <translation>ダイアログ</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>検索</translation>
    </message>
    <message>
        <source>&amp;Mark</source>
        <translation>マーク(&amp;M)</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>クリア</translation>
    </message>
    <message>
        <source>&amp;Done</source>
        <translation>完了(&amp;D)</translation>
    </message>
    <message>
        <source>Context</source>
        <translation>コンテキスト</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Options</source>
        <translation>オプション</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>基本設定</translation>
    </message>
    <message>
        <source>Automatically start on login</source>
        <translation>ログイン時に自動的に起動する</translation>
    </message>
    <message>
        <source>Update Settings</source>
        <translation>更新の設定</translation>
    </message>
    <message>
        <source>Tray Update Mode:</source>
        <translation>トレイの更新モード:</translation>
    </message>
    <message>
        <source>App Update Mode:</source>
        <translation>アプリの更新モード:</translation>
    </message>
    <message>
        <source>Boot Update Mode:</source>
        <translation>Boot の更新モード:</translation>
    </message>
    <message>
        <source>Map Pack Update Mode:</source>
        <translation>マップパックの更新モード:</translation>
    </message>
    <message>
        <source>eBoot Update Mode:</source>
        <translation>eBoot の更新モード:</translation>
    </message>
    <message>
        <source>Automatically Archive Logs</source>
        <translation>ログを自動的にアーカイブする</translation>
    </message>
    <message>
        <source>Logging Settings</source>
        <translation>ログの設定</translation>
    </message>
    <message>
        <source>Log to console</source>
        <translation>コンソールにログを出力する</translation>
    </message>
    <message>
        <source>File Logging Mode:</source>
        <translation>ファイルへのログ出力モード:</translation>
    </message>
    <message>
        <source>Internals</source>
        <translation>内部設定</translation>
    </message>
    <message>
        <source>Allow incoming http requests</source>
        <translation>受信 HTTP 要求を許可する</translation>
    </message>
    <message>
        <source>In diagnostic mode</source>
        <translation>診断モード</translation>
    </message>
    <message>
        <source>Serial Work Delay:</source>
        <translation>シリアル処理の遅延:</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>The serial work delay must be a whole number of milliseconds from %1 to %2.</source>
        <translation>シリアル処理の遅延は %1 から %2 までの整数（ミリ秒）で指定してください。</translation>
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
        <translation>Tavrin を取り外さないでください。</translation>
    </message>
    <message>
        <source>Waiting for your Tavrin.</source>
        <translation>Tavrin を待っています。</translation>
    </message>
</context>
<context>
    <name>TransactionObserverController</name>
    <message>
        <source>Tavrin finished working.</source>
        <translation>Tavrin の処理が完了しました。</translation>
    </message>
    <message>
        <source>Tavrin finished working, but<byte value="xd"/>
an error has occurred.<byte value="xd"/>
%1</source>
        <translation>Tavrin の処理が完了しましたが、エラーが発生しました。<byte value="xd"/>
%1</translation>
    </message>
</context>
</TS>
