<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>2.0 Stereo</source>
        <translation>Stéréo 2.0</translation>
    </message>
    <message>
        <source>5.1 Surround</source>
        <translation>Ambiophonie 5.1</translation>
    </message>
    <message>
        <source>7.1 Surround</source>
        <translation>Ambiophonie 7.1</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the existing profile?</source>
        <translation>Voulez-vous vraiment supprimer le profil existant ?</translation>
    </message>
    <message>
        <source>Audio Controller: %1</source>
        <translation>Contrôleur audio : %1</translation>
    </message>
    <message>
        <source>Audio Driver Version: %1</source>
        <translation>Version du pilote audio : %1</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>Balance</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation>Cinéma</translation>
    </message>
    <message>
        <source>Control Levels</source>
        <translation>Réglage des niveaux</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Control Panel</source>
        <translation>Configuration du casque de jeu Quillon</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Software Version: %1</source>
        <translation>Version du logiciel du casque de jeu Quillon : %1</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Par défaut</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Delete Profile</source>
        <translation>Supprimer le profil</translation>
    </message>
    <message>
        <source>DirectX Version: %1</source>
        <translation>Version de DirectX : %1</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>Égaliseur</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Hall</source>
        <translation>Salle de concert</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informations</translation>
    </message>
    <message>
        <source>Virtual surround and matrix decoding by the Quillon audio team.
Quillon and the Q symbol are trademarks of the Quillon project.
Confidential unpublished works.
Copyright 2004 the Quillon project.
All rights reserved.</source>
        <translation>Son surround virtuel et décodage matriciel par l'équipe audio Quillon.
Quillon et le symbole Q sont des marques du projet Quillon.
Œuvres confidentielles non publiées.
Copyright 2004 projet Quillon.
Tous droits réservés.</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>Microphone Check</source>
        <translation>Test du microphone</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>Mon profil</translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation>Nouveau profil</translation>
    </message>
    <message>
        <source>Now Playing</source>
        <translation>Lecture en cours</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Preset EQ&apos;s cannot be erased.</source>
        <translation>Les égaliseurs prédéfinis ne peuvent pas être effacés.</translation>
    </message>
    <message>
        <source>Profile Name</source>
        <translation>Nom du profil</translation>
    </message>
    <message>
        <source>Quadraphonic</source>
        <translation>Quadriphonie</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Rétablir</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Restaurer</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Source Type</source>
        <translation>Type de source</translation>
    </message>
    <message>
        <source>Studio</source>
        <translation>Studio</translation>
    </message>
    <message>
        <source>Surround</source>
        <translation>Ambiophonie</translation>
    </message>
    <message>
        <source>Surround sound has not yet been heard</source>
        <translation>Le son ambiophonique n&apos;a pas encore été entendu</translation>
    </message>
    <message>
        <source>Surround sound last heard at</source>
        <translation>Son ambiophonique entendu pour la dernière fois le</translation>
    </message>
    <message>
        <source>This name already exists.</source>
        <translation>Ce nom existe déjà.</translation>
    </message>
    <message>
        <source>This name is not valid.</source>
        <translation>Ce nom n&apos;est pas valide.</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>%1%2 dB</source>
        <translation>%1%2 dB</translation>
    </message>
    <message>
        <source>Audio Server: %1</source>
        <translation>Serveur audio : %1</translation>
    </message>
    <message>
        <source>Equalizer band %1</source>
        <translation>Bande d'égaliseur %1</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Réduire</translation>
    </message>
    <message>
        <source>Mute Microphone</source>
        <translation>Couper le microphone</translation>
    </message>
    <message>
        <source>Mute Volume</source>
        <translation>Couper le son</translation>
    </message>
    <message>
        <source>Save as New Profile</source>
        <translation>Enregistrer comme nouveau profil</translation>
    </message>
    <message>
        <source>Web Site</source>
        <translation>Site web</translation>
    </message>
    <message>
        <source>Import correction curve...</source>
        <translation>Importer courbe de correction...</translation>
    </message>
    <message>
        <source>Makes a profile from a headphone correction curve file</source>
        <translation>Crée un profil à partir d'un fichier de courbe de correction du casque</translation>
    </message>
    <message>
        <source>Import correction curve</source>
        <translation>Importer une courbe de correction</translation>
    </message>
    <message>
        <source>Correction curves (*.txt *.csv)</source>
        <translation>Courbes de correction (*.txt *.csv)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Tous les fichiers (*)</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>Impossible de lire %1 : %2</translation>
    </message>
    <message>
        <source>%1 is larger than a correction curve can be.</source>
        <translation>%1 est trop volumineux pour une courbe de correction.</translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation>%1, ligne %2 : %3</translation>
    </message>
    <message>
        <source>Remaining error: %1 dB RMS, %2 dB at most</source>
        <translation>Erreur restante : %1 dB efficaces, %2 dB au plus</translation>
    </message>
    <message>
        <source>Clipping</source>
        <translation>Écrêtage</translation>
    </message>
    <message>
        <source>No band is raised: lower the volume.</source>
        <translation>Aucune bande n'est relevée : baissez le volume.</translation>
    </message>
    <message>
        <source>%1 (now +%2 dB)</source>
        <translation>%1 (actuellement +%2 dB)</translation>
    </message>
    <message>
        <source>Lower the raised bands: %1.</source>
        <translation>Baissez les bandes relevées : %1.</translation>
    </message>
    <message>
        <source>%1 samples clipped in the last second.</source>
        <translation>%1 échantillons écrêtés au cours de la dernière seconde.</translation>
    </message>
    <message>
        <source>Click to hear this speaker</source>
        <translation>Cliquez pour entendre ce haut-parleur</translation>
    </message>
    <message>
        <source>Turn surround on to hear the speakers.</source>
        <translation>Activez le son surround pour entendre les haut-parleurs.</translation>
    </message>
    <message>
        <source>This speaker is not in the headset's speaker layout.</source>
        <translation>Ce haut-parleur ne fait pas partie de la disposition du casque.</translation>
    </message>
    <message>
        <source>This headset cannot play the speaker test.</source>
        <translation>Ce casque ne peut pas lire le test des haut-parleurs.</translation>
    </message>
    <message>
        <source>Connected to %1.</source>
        <translation>Connecté à %1.</translation>
    </message>
    <message>
        <source>The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.</source>
        <translation>Le casque a disparu : il a été débranché, ou le service du casque (sonavexd) s&apos;est arrêté.</translation>
    </message>
    <message>
        <source>No headset found. Plug it in; if it is plugged in, start the headset service (sonavexd).</source>
        <translation>Aucun casque trouvé. Branchez-le ; s&apos;il est branché, démarrez le service du casque (sonavexd).</translation>
    </message>
    <message>
        <source>This page cannot be found:</source>
        <translation>Cette page est introuvable :</translation>
    </message>
    <message>
        <source>No program to show this page was found:</source>
        <translation>Aucun programme pour afficher cette page n&apos;a été trouvé :</translation>
    </message>
</context>
</TS>
