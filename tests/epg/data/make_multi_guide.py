#!/usr/bin/env python3
"""Writes the multi-guide evaluation set: multi_guide.tsv (the channels of several guides
of different publishers and countries, loaded together as a user with several guide
addresses has them) and multi_guide_pairs.tsv (playlist channels with the guide channel a
careful person would choose, or none).

The names are made up in the shapes real guides and playlists use. Each publisher has its
own id convention: country suffixes, a North American listings service with numeric ids
and channel numbers and call signs in its display names, a publisher with short numeric
ids, ids without any country, bracketed notes for feeds and languages.

Run from this directory: python3 make_multi_guide.py
"""

import random

rng = random.Random(32)

guide = []  # (id, [display names])
pairs = []  # (tvg-id, name, right id or "")


def ch(cid, *names):
    guide.append((cid, list(names)))
    return cid


def pair(tvg_id, name, right=""):
    pairs.append((tvg_id, name, right))


# ---------------------------------------------------------------- the guides
# 1. A British publisher: CamelCase ids with ".uk".
UK = [
    ("BBCOne.uk", "BBC One"), ("BBCTwo.uk", "BBC Two"), ("BBCThree.uk", "BBC Three"),
    ("BBCFour.uk", "BBC Four"), ("BBCNews.uk", "BBC News"), ("BBCParliament.uk", "BBC Parliament"),
    ("ITV1.uk", "ITV1"), ("ITV2.uk", "ITV2"), ("ITV3.uk", "ITV3"), ("ITV4.uk", "ITV4"),
    ("ITV1Plus1.uk", "ITV1 +1"), ("Channel4.uk", "Channel 4"), ("Channel4Plus1.uk", "Channel 4 +1"),
    ("Channel5.uk", "Channel 5"), ("E4.uk", "E4"), ("More4.uk", "More4"), ("Film4.uk", "Film4"),
    ("SkyNews.uk", "Sky News"), ("SkySportsMainEvent.uk", "Sky Sports Main Event"),
    ("SkySportsFootball.uk", "Sky Sports Football"), ("SkySportsF1.uk", "Sky Sports F1"),
    ("SkySportsCricket.uk", "Sky Sports Cricket"), ("SkyAtlantic.uk", "Sky Atlantic"),
    ("Dave.uk", "Dave"), ("GBNews.uk", "GB News"), ("5USA.uk", "5USA"), ("Quest.uk", "Quest"),
    ("Yesterday.uk", "Yesterday"), ("TalkTV.uk", "TalkTV"), ("CBBC.uk", "CBBC"),
]
for cid, name in UK:
    ch(cid, name)

# 2. A North American listings service: numeric station ids under its own domain; each
# channel listed as "number call sign", the call sign alone, and "network city (call sign)".
NA_LOCAL = [
    ("11", "KTVT", "CBS Dallas"), ("4", "KDFW", "FOX Dallas"), ("5", "KXAS", "NBC Dallas"),
    ("8", "WFAA", "ABC Dallas"), ("2", "WCBS", "CBS New York"), ("4", "WNBC", "NBC New York"),
    ("7", "WABC", "ABC New York"), ("5", "WNYW", "FOX New York"), ("2", "KCBS", "CBS Los Angeles"),
    ("4", "KNBC", "NBC Los Angeles"), ("7", "KABC", "ABC Los Angeles"), ("11", "KTTV", "FOX Los Angeles"),
    ("13", "KCOP", "MyNetwork Los Angeles"), ("2", "WBBM", "CBS Chicago"), ("5", "WMAQ", "NBC Chicago"),
    ("7", "WLS", "ABC Chicago"), ("32", "WFLD", "FOX Chicago"), ("9", "WGN", "WGN Chicago"),
    ("201", "CFTO", "CTV Toronto"), ("205", "CBLT", "CBC Toronto"), ("209", "CIII", "Global Toronto"),
    ("212", "CITY", "Citytv Toronto"), ("3", "KYW", "CBS Philadelphia"), ("6", "WPVI", "ABC Philadelphia"),
]
na_ids = {}
station = 10100
for num, call, net_city in NA_LOCAL:
    station += rng.randint(7, 90)
    domain = "json.schedulesdirect.org" if station % 2 else "labs.zap2it.com"
    cid = f"I{station}.{domain}"
    na_ids[call] = ch(cid, f"{num} {call}", call, f"{net_city} ({call})")
NA_CABLE = [
    ("202", "CNN", ["CNN", "Cable News Network"]), ("360", "FNC", ["Fox News Channel"]),
    ("206", "ESPN", ["ESPN"]), ("209", "ESPN2", ["ESPN2"]), ("242", "USA", ["USA Network"]),
    ("229", "HGTV", ["HGTV"]), ("245", "TNT", ["TNT"]), ("501", "HBO", ["HBO East"]),
    ("504", "HBOW", ["HBO West"]), ("620", "CTV", ["CTV"]), ("621", "CTVNN", ["CTV News Channel"]),
    ("356", "MSNBC", ["MSNBC"]), ("248", "FX", ["FX"]), ("278", "DSC", ["Discovery Channel"]),
]
for num, call, names in NA_CABLE:
    station += rng.randint(7, 90)
    domain = "json.schedulesdirect.org" if station % 2 else "labs.zap2it.com"
    cid = f"I{station}.{domain}"
    na_ids[call] = ch(cid, f"{num} {call}", *names)

# 3. A Thai publisher with short numeric ids.
TH = [("1", "Thai PBS"), ("2", "NBT 2HD"), ("3", "Channel 3 HD"), ("4", "Amarin TV"), ("5", "Channel 5"),
      ("7", "Channel 7 HD"), ("8", "Channel 8"), ("9", "MCOT HD"), ("10", "Workpoint TV"), ("12", "One 31"),
      ("13", "GMM 25"), ("14", "Mono 29")]
for cid, name in TH:
    ch(cid, name)

# 4. A Taiwanese publisher: ids of a streaming service, Chinese and Latin names.
TW = [("4gtv-4gtv040", "中視", "CTV HD"), ("4gtv-4gtv041", "華視", "CTS HD"), ("4gtv-4gtv066", "台視", "TTV HD"),
      ("4gtv-4gtv001", "民視", "FTV HD"), ("4gtv-4gtv009", "中天新聞台", "CTi News"),
      ("4gtv-4gtv152", "東森新聞台", "EBC News")]
for cid, a, b in TW:
    ch(cid, a, b)

# 5. A Greek satellite guide: only the international feeds.
GR = [("ant1europe.gr", "ANT1 Europe"), ("ertworld.gr", "ERT World"), ("alphasat.gr", "Alpha Sat"),
      ("star.international.gr", "Star International")]
for cid, name in GR:
    ch(cid, name)

# 6. A French publisher, with one sloppy id whose display name tells the truth.
FR = [("TF1.fr", "TF1"), ("France2.fr", "France 2"), ("France3.fr", "France 3"), ("France5.fr", "France 5"),
      ("M6.fr", "M6"), ("Arte.fr", "ARTE"), ("RTL2.fr", "RTL9"), ("CanalPlus.fr", "Canal+"),
      ("TV5Monde.fr", "TV5Monde"), ("BFMTV.fr", "BFM TV"), ("LCI.fr", "LCI"), ("TMC.fr", "TMC")]
for cid, name in FR:
    ch(cid, name)

# 7. A German publisher.
DE = [("DasErste.de", "Das Erste"), ("ZDF.de", "ZDF"), ("ProSieben.de", "ProSieben"), ("Sat1.de", "SAT.1"),
      ("RTL.de", "RTL"), ("VOX.de", "VOX"), ("Kabel1.de", "Kabel Eins"), ("n-tv.de", "n-tv"),
      ("3sat.de", "3sat"), ("KiKA.de", "KiKA")]
for cid, name in DE:
    ch(cid, name)

# 8. An international news publisher: ids without country; feeds and languages as notes.
INTL = [("aljazeera-english", "Al Jazeera English"), ("aljazeera-arabic", "Al Jazeera Arabic"),
        ("bbcworldnews", "BBC World News"), ("bbcworldnews-americas", "BBC World News (Americas)"),
        ("cnni", "CNN International"), ("cnni-asia", "CNN International (Asia Pacific)"),
        ("france24-en", "France 24 (English)"), ("france24-fr", "France 24 (Français)"),
        ("dw-en", "DW (English)"), ("dw-es", "DW (Español)"), ("euronews-en", "Euronews (English)"),
        ("skynewsarabia", "Sky News Arabia"), ("cgtn", "CGTN"), ("nhkworld", "NHK World-Japan"),
        ("trtworld", "TRT World"), ("zeetv-eu", "Zee TV Europe"), ("zeetv-us", "Zee TV America"),
        ("tv5monde-asie", "TV5Monde (Asie)"), ("rtp-int", "RTP Internacional"),
        ("mtv-global", "MTV (Global)"), ("discovery-cee", "Discovery Channel (Central Europe)")]
for cid, name in INTL:
    ch(cid, name)

# 9. A Vietnamese publisher.
VN = [("vtv1.vn", "VTV1 HD", "VTV1"), ("vtv2.vn", "VTV2", None), ("vtv3.vn", "VTV3 HD", "VTV3"),
      ("htv7.vn", "HTV7 HD", "HTV7"), ("htv9.vn", "HTV9", None), ("thvl1.vn", "THVL1", "Vĩnh Long 1"),
      ("antv.vn", "ANTV", "An Ninh TV"), ("qpvn.vn", "QPVN", "Quốc Phòng Việt Nam")]
for cid, a, b in VN:
    ch(cid, a, *([b] if b else []))

# 10. A Spanish and an Italian publisher.
ES = [("La1.es", "La 1"), ("La2.es", "La 2"), ("Antena3.es", "Antena 3"), ("Cuatro.es", "Cuatro"),
      ("Telecinco.es", "Telecinco"), ("LaSexta.es", "laSexta"), ("TV3.es", "TV3"), ("24h.es", "24h")]
IT = [("Rai1.it", "Rai 1"), ("Rai2.it", "Rai 2"), ("Rai3.it", "Rai 3"), ("Canale5.it", "Canale 5"),
      ("Italia1.it", "Italia 1"), ("Rete4.it", "Rete 4"), ("La7.it", "La7"), ("RaiNews24.it", "Rai News 24")]
for cid, name in ES + IT:
    ch(cid, name)

# 11. An Indian and a Gulf publisher.
IN = [("StarPlus.in", "Star Plus"), ("ColorsTV.in", "Colors TV"), ("NDTV24x7.in", "NDTV 24x7"),
      ("AajTak.in", "Aaj Tak"), ("SonySAB.in", "Sony SAB"), ("ZeeNews.in", "Zee News")]
AE = [("MBC1.ae", "MBC 1"), ("MBC2.ae", "MBC 2"), ("MBC4.ae", "MBC 4"), ("MBCDrama.ae", "MBC Drama"),
      ("AlArabiya.ae", "Al Arabiya"), ("DubaiOne.ae", "Dubai One")]
for cid, name in IN + AE:
    ch(cid, name)

# 12. A Danish publisher with short lower-case ids.
DK = [("dr1", "DR1"), ("dr2", "DR2"), ("tv2", "TV 2"), ("tv2news", "TV 2 News"), ("k6", "Kanal 6")]
for cid, name in DK:
    ch(cid, name)

ids = {cid for cid, _ in guide}
assert len(ids) == len(guide), "ids must be unique"

# ---------------------------------------------------------------- routine pairs
# Channels whose main name is unique over all guides, written the ways playlists do.
special = {"Channel 5", "ARTE", "RTL9", "CTV", "TV3"}
first_names = {}
for cid, names in guide:
    for n in names:
        first_names.setdefault(n.lower(), set()).add(cid)

COUNTRY_TAGS = {"uk": "UK", "fr": "FR", "de": "DE", "es": "ES", "it": "IT", "in": "IN", "ae": "AR", "vn": "VN"}


def country_of(cid):
    part = cid.rsplit(".", 1)
    return part[1] if len(part) == 2 and len(part[1]) == 2 else ""


for cid, names in guide:
    name = names[-1] if cid.startswith("I1") and len(names) >= 3 else names[0]
    if cid.startswith("I1"):
        continue  # listings channels have their own block below
    if name in special or len(first_names[name.lower()]) > 1:
        continue
    plain = name.replace(" HD", "")
    cc = country_of(cid)
    pair(cid, name, cid)                                   # the id as the guide writes it
    pair("", plain + " HD", cid)                           # a quality word
    pair("", plain + rng.choice([" (1080p)", " (720p)", " [Geo-blocked]", " (576p) [Not 24/7]"]), cid)
    if cc in COUNTRY_TAGS:
        pair("", f"{COUNTRY_TAGS[cc]}: {plain}", cid)      # a country tag for grouping
        pair(cid.lower(), plain.upper(), cid)              # the id in another case
        pair(cid + "@HD", plain + " HD", cid)              # the id with a feed
        pair(cid.split(".")[0] + "HD." + cc, plain + " FHD", cid)  # another site's id, same name
    else:
        pair("", plain.upper(), cid)
    # A timeshift or regional sister that the guides do not carry.
    sister = plain + rng.choice([" +1", " +2"])
    if sister.lower() not in first_names:
        pair("", sister, "")

# ---------------------------------------------------------------- the classes, both ways
# 1. Notes in the guide's display names.
pair("", "BBC World News", "bbcworldnews")
pair("", "BBC World News HD", "bbcworldnews")
pair("", "BBC World News (Americas)", "bbcworldnews-americas")
pair("", "BBC World News Americas", "bbcworldnews-americas")
pair("", "CNN International", "cnni")
pair("", "CNN International Asia Pacific", "cnni-asia")
pair("", "CNN International (Asia Pacific)", "cnni-asia")
pair("", "France 24", "")
pair("", "France 24 English", "france24-en")
pair("", "France 24 (English)", "france24-en")
pair("France24English.fr", "France 24 EN", "france24-en")
pair("", "France 24 Français", "france24-fr")
pair("", "France 24 (French)", "france24-fr")
pair("", "DW", "")
pair("", "DW English", "dw-en")
pair("DWEnglish.de", "Deutsche Welle", "dw-en")
pair("", "DW Español", "dw-es")
pair("", "DW (Deutsch)", "")
pair("", "Euronews", "")
pair("", "Euronews English", "euronews-en")
pair("", "Euronews (Français)", "")
pair("", "TV5Monde Asie", "tv5monde-asie")
pair("", "MTV", "")
pair("", "MTV Global", "mtv-global")
pair("", "Discovery Channel Central Europe", "discovery-cee")
pair("", "Discovery (Central Europe)", "discovery-cee")
pair("", "CNN", na_ids["CNN"])
pair("", "CNN (Cable News Network)", na_ids["CNN"])

# 2. Countries disagree.
pair("Chan5.th", "Channel 5", "5")
pair("Channel5.th", "Channel 5 HD", "5")
pair("Channel5.uk", "Channel 5", "Channel5.uk")
pair("Channel5HD.uk", "Channel 5 HD", "Channel5.uk")
pair("", "Channel 5", "")                # two channels of that name, no hint which
pair("Channel5.sg", "Channel 5", "")     # Singapore's, in none of the guides
pair("Channel5.kh", "Channel 5", "")
pair("CTV.tw", "CTV", "4gtv-4gtv040")
pair("CTV.tw", "中視", "4gtv-4gtv040")
pair("CTV.ca", "CTV", na_ids["CTV"])
pair("CTV.ca", "CTV HD", na_ids["CTV"])
pair("CTVNews.ca", "CTV News Channel", na_ids["CTVNN"])
pair("CTS.tw", "CTS", "4gtv-4gtv041")
pair("TTV.tw", "TTV", "4gtv-4gtv066")
pair("FTV.tw", "FTV", "4gtv-4gtv001")
pair("TV3.es", "TV3", "TV3.es")
pair("TV3.cat", "TV3 HD", "TV3.es")
pair("TV3.my", "TV3", "")
pair("TV3.ie", "TV3", "")
pair("TV3.se", "TV3 HD", "")
pair("TV3.lt", "TV3", "")
pair("Arte.de", "Arte HD", "")
pair("Arte.fr", "Arte HD", "Arte.fr")
pair("ArteHD.fr", "ARTE HD", "Arte.fr")
pair("", "Arte", "Arte.fr")
pair("ZDF.de", "ZDF HD", "ZDF.de")
pair("CNN.us", "CNN", na_ids["CNN"])
pair("CNN.tr", "CNN Türk", "")
pair("CNN.id", "CNN Indonesia", "")
pair("ESPN.us", "ESPN", na_ids["ESPN"])
pair("ESPN.br", "ESPN Brasil", "")
pair("ESPN.au", "ESPN", "")
pair("HBO.pl", "HBO", "")
pair("HBO.us", "HBO East", na_ids["HBO"])
pair("TNT.us", "TNT", na_ids["TNT"])
pair("TNT.ar", "TNT", "")
pair("FX.us", "FX", na_ids["FX"])
pair("FX.uk", "FX", "")
pair("HGTV.us", "HGTV", na_ids["HGTV"])
pair("HGTV.uk", "HGTV", "")
pair("Quest.uk", "Quest", "Quest.uk")
pair("Dave.nz", "Dave", "")
pair("SkyNews.it", "Sky News", "")
pair("MSNBC.us", "MSNBC HD", na_ids["MSNBC"])
pair("M6.ma", "M6", "")
pair("TMC.mc", "TMC", "")
pair("TMC.fr", "TMC", "TMC.fr")
pair("LCI.pe", "LCI", "")

# 3. Short numeric ids of other publishers.
pair("1", "Thai PBS", "1")
pair("1", "VTV1", "vtv1.vn")
pair("1", "DR1", "dr1")
pair("1", "BBC One", "BBCOne.uk")
pair("1", "La 1", "La1.es")
pair("1", "Rai 1 HD", "Rai1.it")
pair("2", "VTV2", "vtv2.vn")
pair("2", "NBT 2", "2")
pair("2", "NBT 2HD", "2")
pair("2", "MBC 2", "MBC2.ae")
pair("3", "Channel 3", "3")
pair("3", "VTV3", "vtv3.vn")
pair("3", "Rai 3", "Rai3.it")
pair("3", "Antena 3", "Antena3.es")
pair("4", "Amarin TV", "4")
pair("4", "Channel 4", "Channel4.uk")
pair("4", "MBC 4", "MBC4.ae")
pair("4", "ITV4", "ITV4.uk")
pair("5", "Channel 5", "5")
pair("5", "France 5", "France5.fr")
pair("5", "Canale 5", "Canale5.it")
pair("7", "Channel 7 HD", "7")
pair("7", "HTV7", "htv7.vn")
pair("7", "La7", "La7.it")
pair("8", "Channel 8", "8")
pair("9", "MCOT", "9")
pair("9", "HTV9", "htv9.vn")
pair("10", "Workpoint", "10")
pair("10", "Canal 10", "")
pair("12", "One 31", "12")
pair("12", "Channel 12", "")
pair("13", "GMM 25", "13")
pair("13", "Canal 13", "")
pair("14", "Mono 29", "14")
pair("14", "Rai 14", "")
pair("tv2", "TV 2", "tv2")
pair("tv2", "TV2 Danmark", "tv2")
pair("tv2", "TVP2", "")
pair("dr1", "DR1 HD", "dr1")
pair("dr2", "DR 2", "dr2")
pair("k6", "Kanal 6", "k6")
pair("k6", "Kanal 5", "")
pair("tv2", "TV2 Nord", "")

# 4. The id says one channel, the display name another.
pair("", "RTL 9", "RTL2.fr")
pair("RTL9.fr", "RTL9", "RTL2.fr")
pair("", "RTL 2", "")
pair("RTL2.de", "RTL 2", "")
pair("RTL2.de", "RTL II", "")
pair("", "RTL2 HD", "")
pair("RTL2.fr", "RTL 9", "RTL2.fr")

# 5. Feed variants.
pair("", "ANT1", "")
pair("ANT1.gr", "ANT1 HD", "")
pair("", "ANT1 Europe", "ant1europe.gr")
pair("ANT1Europe.gr", "ANT1 Europe", "ant1europe.gr")
pair("", "ERT1", "")
pair("", "ERT World HD", "ertworld.gr")
pair("", "Star Channel", "")
pair("", "Star International", "star.international.gr")
pair("", "Alpha", "")
pair("", "Alpha Sat", "alphasat.gr")
pair("", "Zee TV", "")
pair("", "Zee TV HD", "")
pair("", "Zee TV Europe", "zeetv-eu")
pair("", "Zee TV USA", "zeetv-us")
pair("", "Zee TV America", "zeetv-us")
pair("", "TV5Monde Europe", "")
pair("", "TV5Monde", "TV5Monde.fr")
pair("", "RTP", "")
pair("", "RTP Internacional", "rtp-int")
pair("", "RTP 1", "")
pair("", "Channel 4", "Channel4.uk")
pair("", "Channel 4 +1", "Channel4Plus1.uk")
pair("", "Channel 4+1", "Channel4Plus1.uk")
pair("", "ITV1 +1", "ITV1Plus1.uk")
pair("", "ITV1", "ITV1.uk")
pair("", "Sky News", "SkyNews.uk")
pair("", "Sky News Arabia", "skynewsarabia")
pair("", "Sky News International", "")
pair("", "Al Jazeera", "")
pair("", "Al Jazeera Balkans", "")
pair("", "Al Jazeera Mubasher", "")
pair("", "Al Arabiya Business", "")
pair("", "MBC 1 Europe", "")
pair("", "Star Plus UK", "")
pair("", "Colors TV USA", "")
pair("", "Canal+ Sport", "")
pair("", "Canal+ Afrique", "")
pair("", "France 2 International", "")
pair("", "Rai Italia", "")
pair("", "Rai 1 Europe", "")
pair("", "HBO", na_ids["HBO"])
pair("", "HBO West", na_ids["HBOW"])
pair("", "Discovery Channel", na_ids["DSC"])
pair("", "Discovery Channel Europe", "")
pair("", "CGTN Documentary", "")
pair("", "CGTN", "cgtn")
pair("", "CGTN Español", "")

# 6. The tvg-id against the display names.
pair("AlJazeeraEnglish.qa", "Al Jazeera", "aljazeera-english")
pair("AlJazeeraEnglish.qa", "AJE", "aljazeera-english")
pair("AlJazeeraArabic.qa", "الجزيرة", "aljazeera-arabic")
pair("bbc1.uk", "BBC1 HD", "BBCOne.uk")
pair("bbc2.uk", "BBC 2", "BBCTwo.uk")
pair("bbc4.uk", "BBC4", "BBCFour.uk")
pair("BBCWorldNews.uk", "BBC World", "bbcworldnews")
pair("CNNInternational.us", "CNN Intl", "cnni")
pair("CNNInternationalEurope.us", "CNN Int. Europe", "")
pair("NHKWorldJapan.jp", "NHK World", "nhkworld")
pair("TRTWorld.tr", "TRT World HD", "trtworld")
pair("CGTN.cn", "CGTN English", "cgtn")
pair("SkyNewsArabia.ae", "سكاي نيوز عربية", "skynewsarabia")
pair("EuronewsEnglish.fr", "Euronews EN", "euronews-en")
pair("FoxNewsChannel.us", "Fox News", na_ids["FNC"])
pair("FoxNews.us", "FOX News HD", na_ids["FNC"])
pair("USANetwork.us", "USA", na_ids["USA"])
pair("DiscoveryChannel.us", "Discovery", na_ids["DSC"])
pair("CTVNewsChannel.ca", "CTV News", na_ids["CTVNN"])
pair("AajTak.in", "Aaj Tak HD", "AajTak.in")
pair("StarPlusHD.in", "Star Plus HD", "StarPlus.in")
pair("NDTV24x7.in", "NDTV", "NDTV24x7.in")
pair("DubaiOne.ae", "Dubai One HD", "DubaiOne.ae")
pair("ThaiPBS.th", "ไทยพีบีเอส", "1")
pair("MCOT.th", "MCOT HD", "9")
pair("Workpoint.th", "Workpoint", "10")
pair("GMM25.th", "GMM25", "13")
pair("One31.th", "ONE", "12")
pair("Amarin.th", "Amarin", "4")
pair("VTV1.vn", "VTV 1", "vtv1.vn")
pair("VinhLong1.vn", "THVL 1", "thvl1.vn")
pair("EBCNews.tw", "東森新聞", "4gtv-4gtv152")
pair("CTiNews.tw", "中天新聞", "4gtv-4gtv009")
pair("KabelEins.de", "Kabel 1", "Kabel1.de")
pair("ntv.de", "n-tv HD", "n-tv.de")
pair("TV2News.dk", "TV 2 News HD", "tv2news")
pair("DR1.dk", "DR 1", "dr1")
pair("DR2.dk", "DR2 HD", "dr2")
pair("Rai3.it", "Rai Tre", "Rai3.it")
pair("RaiNews.it", "RaiNews24", "RaiNews24.it")

# 7. Channel numbers in listings display names; 9. call signs.
for num, call, net_city in NA_LOCAL:
    net, city = net_city.split(" ", 1)
    cid = na_ids[call]
    pair(f"{call}.us" if not call.startswith("C") else f"{call}.ca", f"{net} {city}", cid)
    pair("", f"{net_city} ({call})", cid)
    pair("", f"{call}-DT", cid)
    pair("", f"{net} {num} {city} {call}", cid)
    pair("", f"{net} {city}", cid)    # the only such channel, its call sign in a note
    pair(f"{call}.{'uk' if call[0] != 'C' else 'au'}", f"{net} {city}", "")
pair("", "KTVT", na_ids["KTVT"])
pair("", "WGN America", "")
pair("", "WGN 9", na_ids["WGN"])
pair("", "CBS", "")
pair("", "ABC", "")
pair("", "FOX", "")
pair("", "NBC", "")
pair("", "11", "")
pair("", "201", "")
pair("", "ESPN 2", na_ids["ESPN2"])
pair("", "ESPN2 HD", na_ids["ESPN2"])
pair("", "Fox News Channel HD", na_ids["FNC"])
pair("", "FOX News", na_ids["FNC"])
pair("", "USA Network", na_ids["USA"])
pair("", "HGTV HD", na_ids["HGTV"])
pair("", "MSNBC", na_ids["MSNBC"])
pair("", "CTV News Channel", na_ids["CTVNN"])

# 8. Number words.
pair("", "BBC 1", "BBCOne.uk")
pair("", "BBC1", "BBCOne.uk")
pair("", "BBC1 HD", "BBCOne.uk")
pair("", "BBC 2 HD", "BBCTwo.uk")
pair("", "BBC2", "BBCTwo.uk")
pair("", "BBC 3", "BBCThree.uk")
pair("", "BBC Three HD", "BBCThree.uk")
pair("", "BBC4", "BBCFour.uk")
pair("", "BBC 5", "")
pair("", "BBC Five Live", "")
pair("", "Channel Four", "Channel4.uk")
pair("", "Channel Four HD", "Channel4.uk")
pair("", "Channel Five", "")
pair("Channel5.uk", "Channel Five", "Channel5.uk")
pair("", "ITV One", "ITV1.uk")
pair("", "ITV Two", "ITV2.uk")
pair("", "ITV Three", "ITV3.uk")
pair("", "ITV 5", "")
pair("", "Film Four", "Film4.uk")
pair("", "More Four", "More4.uk")
pair("", "E Four", "E4.uk")
pair("", "Rai Uno", "Rai1.it")
pair("", "Rai 1", "Rai1.it")
pair("", "Rai Due HD", "Rai2.it")
pair("", "MBC One", "MBC1.ae")
pair("", "MBC Two", "MBC2.ae")
pair("", "MBC Three", "")
pair("", "TV Two", "tv2")
pair("", "TV Two News", "tv2news")
pair("", "Kanal Six", "k6")
pair("", "France Deux", "France2.fr")
pair("", "France Two", "France2.fr")
pair("", "France Three", "France3.fr")
pair("", "France Four", "")
pair("", "Antena Three", "Antena3.es")
pair("", "Canale Five", "Canale5.it")
pair("", "Italia One", "Italia1.it")
pair("", "VTV Một", "vtv1.vn")
pair("", "Vĩnh Long Một", "thvl1.vn")

# 10. Joined and split words.
pair("", "AlJazeera English", "aljazeera-english")
pair("", "Al Jazeera English HD", "aljazeera-english")
pair("", "AlJazeera Arabic", "aljazeera-arabic")
pair("", "AlJazeera", "")
pair("", "SkySports Football", "SkySportsFootball.uk")
pair("", "SkySports Main Event", "SkySportsMainEvent.uk")
pair("", "Sky Sports Main Event HD", "SkySportsMainEvent.uk")
pair("", "SkySportsF1 HD", "SkySportsF1.uk")
pair("", "SkySports", "")
pair("", "SkySports Golf", "")
pair("", "Sky Sport Football", "")
pair("", "AajTak", "AajTak.in")
pair("", "Aaj Tak HD", "AajTak.in")
pair("", "Pro Sieben", "ProSieben.de")
pair("", "Pro Sieben Maxx", "")
pair("", "Das Erste HD", "DasErste.de")
pair("", "DasErste", "DasErste.de")
pair("", "Film 4", "Film4.uk")
pair("", "More 4 HD", "More4.uk")
pair("", "GBNews", "GBNews.uk")
pair("", "GB News HD", "GBNews.uk")
pair("", "La Sexta", "LaSexta.es")
pair("", "LaSexta HD", "LaSexta.es")
pair("", "Tele Cinco", "Telecinco.es")
pair("", "Al Arabiya", "AlArabiya.ae")
pair("", "AlArabiya HD", "AlArabiya.ae")
pair("", "Dubai One", "DubaiOne.ae")
pair("", "DubaiOne", "DubaiOne.ae")
pair("", "Talk TV", "TalkTV.uk")
pair("", "Colors", "ColorsTV.in")
pair("", "Sony Sab", "SonySAB.in")
pair("", "Sony", "")
pair("", "Star Plus", "StarPlus.in")
pair("", "StarPlus", "StarPlus.in")
pair("", "Star", "")
pair("", "Zee News HD", "ZeeNews.in")
pair("", "ZeeNews", "ZeeNews.in")
pair("", "Zee", "")
pair("", "Canal Plus", "CanalPlus.fr")
pair("", "Canal+ HD", "CanalPlus.fr")
pair("", "CanalPlus Sport", "")

# More playlist conventions: flags and tags, backups, regional and sister channels.
pair("", "🇬🇧 BBC One", "BBCOne.uk")
pair("", "[UK] BBC Two", "BBCTwo.uk")
pair("", "UK | ITV1 HD", "ITV1.uk")
pair("", "Sky News (Backup)", "SkyNews.uk")
pair("", "BBC One backup", "")
pair("", "Sky News (HD)", "SkyNews.uk")
pair("", "RAI 1", "Rai1.it")
pair("", "Rai 1 [Not 24/7]", "Rai1.it")
pair("", "Das Erste (HD)", "DasErste.de")
pair("ktvt.us", "CBS 11", na_ids["KTVT"])
pair("wfaa.us", "WFAA", na_ids["WFAA"])
pair("", "ESPN (East)", "")
pair("", "TF1 Séries Films", "")
pair("", "France 3 Alpes", "")
pair("", "BBC One Scotland", "")
pair("", "BBC News Arabic", "")
pair("", "Sky Sports Main Event UK", "SkySportsMainEvent.uk")
pair("", "Sky Sports Football FHD", "SkySportsFootball.uk")
pair("", "Canal+ Cinéma", "")
pair("", "ZDFneo", "")
pair("", "ZDFinfo", "")
pair("", "M6 Music", "")
pair("", "Rai 4", "")
pair("", "Italia 2", "")
pair("", "Antena 3 Internacional", "")
pair("", "VTV4", "")
pair("", "HTV7 HD", "htv7.vn")
pair("", "VTV3 (1080p)", "vtv3.vn")

# Names nobody lists.
for n in ["Fashion TV", "Bloomberg", "Eurosport 1", "Nat Geo Wild", "Cartoon Network", "Nickelodeon",
          "MTV Live", "History", "Comedy Central", "TLC", "Animal Planet", "Travel Channel",
          "Boomerang", "Disney Channel", "Baby TV", "Kanal D", "Show TV", "NTV", "Россия 1",
          "Первый канал", "НТВ", "TVN", "Polsat", "TVP1", "RTS 1", "HRT 1", "Nova TV", "Markíza",
          "ČT1", "M1", "Duna", "TVR 1", "Pro TV", "KBS1", "SBS", "MBC", "JTBC", "NHK G", "Fuji TV",
          "TVB Jade", "Phoenix", "Astro Ria", "TV9", "RCTI", "SCTV", "GMA", "ABS-CBN", "Telemundo",
          "Univision", "Azteca Uno", "Las Estrellas", "Globo", "SBT", "Record", "Caracol", "RCN",
          "Telefe", "El Trece", "Mega", "Canal 13", "ATV", "América TV", "SABC 1", "e.tv", "NTA",
          "KTN", "NTV Kenya", "Citizen TV", "Rotana Cinema", "LBC", "Al Jadeed", "Nile TV",
          "ERT1", "Open Beyond", "Mega Channel", "Skai", "RIK 1", "TRT 1", "ATV Türkiye", "Kanal 7"]:
    pair("", n, "")

with open("multi_guide.tsv", "w", encoding="utf-8") as f:
    f.write("# guide channel id<TAB>display names separated by <TAB>; several publishers together\n")
    for cid, names in guide:
        f.write("\t".join([cid] + names) + "\n")
for t, n, r in pairs:
    assert not r or r in ids, r
with open("multi_guide_pairs.tsv", "w", encoding="utf-8") as f:
    f.write("# tvg-id<TAB>channel name<TAB>right guide channel id (empty: none in these guides)\n")
    for row in pairs:
        f.write("\t".join(row) + "\n")
print(len(guide), "guide channels,", len(pairs), "pairs,", sum(1 for p in pairs if p[2]), "with an answer")
