<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Velotide Express</source>
        <translation>À propos de Velotide Express</translation>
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
        <translation>Velotide Express permet à votre Tavrin de communiquer avec le site web Pelgrid.</translation>
    </message>
    <message>
        <source>Velotide Express uses the following technologies:</source>
        <translation>Velotide Express utilise les technologies suivantes :</translation>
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
        <translation>Votre %2 (%1) est connecté et prêt à synchroniser.</translation>
    </message>
    <message>
        <source>Your %1 is connected and ready to sync.</source>
        <translation>Votre %1 est connecté et prêt à synchroniser.</translation>
    </message>
    <message>
        <source>Your %2 (%1) is no longer connected.</source>
        <translation>Votre %2 (%1) n&apos;est plus connecté.</translation>
    </message>
    <message>
        <source>Your %1 is no longer connected.</source>
        <translation>Votre %1 n&apos;est plus connecté.</translation>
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
        <translation>Ouvrir le dossier de &amp;données</translation>
    </message>
    <message>
        <source>&amp;Diagnostics</source>
        <translation>D&amp;iagnostic</translation>
    </message>
    <message>
        <source>Show &amp;Log Output</source>
        <translation>Afficher le &amp;journal</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>À &amp;propos</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>&amp;Quitter</translation>
    </message>
</context>
<context>
    <name>FerrowTrayModel</name>
    <message>
        <source>&lt;b&gt;Velotide Express&lt;/b&gt; allows your Tavrin to communicate with the Pelgrid website.  &lt;br/&gt;&lt;br/&gt;Are you sure you want to exit?</source>
        <translation>&lt;b&gt;Velotide Express&lt;/b&gt; permet à votre Tavrin de communiquer avec le site web de Pelgrid.  &lt;br/&gt;&lt;br/&gt;Voulez-vous vraiment quitter ?</translation>
    </message>
    <message>
        <source>No program could open the data folder. It is here:
%1</source>
        <translation>Aucun programme n&apos;a pu ouvrir le dossier de données. Il se trouve ici :
%1</translation>
    </message>
</context>
<context>
    <name>LoggerView</name>
    <message>
        <source>Dialog</source>
        <translation>Boîte de dialogue</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Rechercher</translation>
    </message>
    <message>
        <source>&amp;Mark</source>
        <translation>&amp;Marquer</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Effacer</translation>
    </message>
    <message>
        <source>&amp;Done</source>
        <translation>&amp;Terminé</translation>
    </message>
    <message>
        <source>Context</source>
        <translation>Contexte</translation>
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
        <translation>Préférences</translation>
    </message>
    <message>
        <source>Automatically start on login</source>
        <translation>Démarrer automatiquement à l&apos;ouverture de session</translation>
    </message>
    <message>
        <source>Update Settings</source>
        <translation>Paramètres de mise à jour</translation>
    </message>
    <message>
        <source>Tray Update Mode:</source>
        <translation>Mise à jour de la barre d&apos;état :</translation>
    </message>
    <message>
        <source>App Update Mode:</source>
        <translation>Mise à jour de l&apos;application :</translation>
    </message>
    <message>
        <source>Boot Update Mode:</source>
        <translation>Mise à jour du Boot :</translation>
    </message>
    <message>
        <source>Map Pack Update Mode:</source>
        <translation>Mise à jour des packs de cartes :</translation>
    </message>
    <message>
        <source>eBoot Update Mode:</source>
        <translation>Mise à jour de l&apos;eBoot :</translation>
    </message>
    <message>
        <source>Automatically Archive Logs</source>
        <translation>Archiver automatiquement les journaux</translation>
    </message>
    <message>
        <source>Logging Settings</source>
        <translation>Paramètres de journalisation</translation>
    </message>
    <message>
        <source>Log to console</source>
        <translation>Journaliser dans la console</translation>
    </message>
    <message>
        <source>File Logging Mode:</source>
        <translation>Journalisation dans un fichier :</translation>
    </message>
    <message>
        <source>Internals</source>
        <translation>Paramètres internes</translation>
    </message>
    <message>
        <source>Allow incoming http requests</source>
        <translation>Autoriser les requêtes http entrantes</translation>
    </message>
    <message>
        <source>In diagnostic mode</source>
        <translation>En mode diagnostic</translation>
    </message>
    <message>
        <source>Serial Work Delay:</source>
        <translation>Délai de travail série :</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>The serial work delay must be a whole number of milliseconds from %1 to %2.</source>
        <translation>Le délai de travail série doit être un nombre entier de millisecondes compris entre %1 et %2.</translation>
    </message>
</context>
<context>
    <name>ProgressDialog</name>
    <message>
        <source>TID:</source>
        <translation>TID :</translation>
    </message>
    <message>
        <source>Do not unplug your Tavrin.</source>
        <translation>Ne débranchez pas votre Tavrin.</translation>
    </message>
    <message>
        <source>Waiting for your Tavrin.</source>
        <translation>En attente de votre Tavrin.</translation>
    </message>
</context>
<context>
    <name>TransactionObserverController</name>
    <message>
        <source>Tavrin finished working.</source>
        <translation>Le Tavrin a terminé son travail.</translation>
    </message>
    <message>
        <source>Tavrin finished working, but<byte value="xd"/>
an error has occurred.<byte value="xd"/>
%1</source>
        <translation>Le Tavrin a terminé son travail, mais une erreur s&apos;est produite.<byte value="xd"/>
%1</translation>
    </message>
</context>
</TS>
