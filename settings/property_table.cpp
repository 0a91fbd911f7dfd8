// The server.properties key table (see property_table.h).
//
// Fixed rows live in the tables below, in file order; generated runs follow
// the lists of this file or of the config document. The order of sections,
// of rows inside a section and of generated runs is the order of the lines
// of a freshly written server.properties and of the rows of the admin panel,
// so it must only change together with the operators' expectations.
#include "settings/property_table.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

// One fixed row holds the key written in the file, the dotted path it sets, and the help text
// written as a comment line above it. addRows turns every row into a config entry, so no fixed row
// reaches the catalog document.
struct Row {
  const char* key;
  const char* path;
  const char* help;
};

// Rows of the first section, "Sunucu". Keys are hyphenated while paths are camel-case members of
// "server". server-type is the value that applyServerType checks after every load.
const Row kServer[] = {
    {"server-port", "server.port", "TCP ve UDP portu (değişince sunucuyu yeniden başlat)"},
    {"web-port", "server.webPort",
     "WebSocket portu (TCP): web-url verilmişse oyunun web sürümü buraya bağlanır (0: kapalı; değişince sunucuyu "
     "yeniden başlat)"},
    {"web-url", "server.webUrl",
     "TLS vekilinin arkasındaki web portunun adresi (wss://alan/yol): sunucu listelerinde ip:port yerine görünür; boş: "
     "web oyuncuları WebRTC kullanır"},
    {"webrtc-port", "server.webRtcPort",
     "Web sürümünün WebRTC portu (UDP), ana sunucu üzerinden kurulur; web-url verilmişse yalnız maç paketleri kullanır "
     "(0: kapalı; değişince sunucuyu yeniden başlat)"},
    {"webrtc-address", "server.webRtcAddress",
     "NAT arkasındaysa web oyuncularına bildirilen dış IP; boş: makinenin kendi adresleri (değişince sunucuyu yeniden "
     "başlat)"},
    {"server-name", "server.serverName", "Oyunun sunucu listesinde görünen ad"},
    {"server-type", "server.serverType",
     "Sunucu tipi: season (aylık sezonlar, oyuncu odası yok) ya da rooms (oyuncu odaları, sezonlar kapalı)"},
    {"master-server", "server.masterServer",
     "Ana sunucular, host:port, virgülle; boş: listelenmez; ana sunucunun en düşük sürümünden eski oyunlar "
     "güncellenmeli"},
    {"site-url", "server.siteUrl",
     "Oyunun sitesi: eski sürümdeki oyunun Güncelle düğmesi bunu açar (Android'de <site-url>/download/Brimwhirl.apk)"},
    {"admin-port", "server.adminPort",
     "Yönetim paneli portu, bu makinede tarayıcıyla açılır (0: kapalı; değişince sunucuyu yeniden başlat)"},
    {"admin-password", "server.adminPassword",
     "Yönetim paneline girerken sorulan şifre (kullanıcı adı boş kalabilir); boş: panel yalnız bu makineden, vekil "
     "sunucu olmadan açılır. Şifre verilince bu makineden de sorulur (admin-trust-localhost hariç)"},
    {"admin-trust-localhost", "server.adminTrustLocalhost",
     "true: şifre verilmiş olsa da bu makineden doğrudan (vekil sunucu olmadan, localhost adresiyle) gelen istekler "
     "şifresiz girer. Önünde bir vekil sunucu (nginx gibi) varsa false bırak: vekilden gelen her istek bu makineden "
     "gelmiş görünür"},
    {"admin-address", "server.adminAddress",
     "Yönetim panelinin dinlediği adres: 127.0.0.1 (yalnız bu makine), 0.0.0.0 (her yerden) ya da boş (şifre boşsa "
     "127.0.0.1, değilse her yerden). Şifresiz giriş yalnız 127.0.0.1'de (değişince sunucuyu yeniden başlat)"},
    {"admin-proxy-header", "server.adminProxyHeader",
     "Bu makinedeki vekil sunucunun istemci adresini yazdığı başlık: x-real-ip, x-forwarded-for ya da forwarded "
     "(vekilin eklediği son adım okunur); boş ya da off: vekil yok, yanlış şifreler bağlanan adrese sayılır"},
    {"season-start", "server.seasonStart", "1. sezonun başladığı ay (YYYY-AA): sezonlar onun ilk gününden sayılır"},
    {"season-period", "server.seasonPeriod",
     "Sezonun süresi: weekly (bir hafta, season-weekday günü season-hour saatinde biter) ya da monthly (bir takvim "
     "ayı, UTC)"},
    {"season-weekday", "server.seasonWeekday",
     "Haftalık sezonun bittiği ve yenisinin başladığı gün (0 Pazar, 1 Pazartesi ... 5 Cuma, 6 Cumartesi)"},
    {"season-hour", "server.seasonHour", "Haftalık sezonun bittiği saat (0-23, season-utc-offset saatine göre)"},
    {"season-utc-offset", "server.seasonUtcOffset",
     "Haftalık sezonun saati hangi saat diliminde (UTC'ye göre saat; Türkiye 3)"},
    {"season-record", "server.seasonRecord",
     "Sezon sıralaması o sezonun maçlarını sayar (true) ya da bütün maçları (false); profil her zaman bütün maçları"},
    {"marquee", "server.marquee", "Menüde kayan yazı"},
    {"event-days", "server.event.days", "Etkinliğin bir turu kaç gün"},
};

// Every path is under game.features, and key and member names can differ: feature.upgrade sets
// skills, feature.target5 sets takeFive. game.features.season and game.features.playerRooms have
// no row here, because applyServerType derives them from server-type.
const Row kFeatures[] = {
    {"feature.timed-bag", "game.features.timedBag",
     "Sürpriz çanta: ana menüde galibiyetlerle dolan çanta (kapalıyken görünmez)"},
    {"feature.upgrade", "game.features.skills",
     "Upgrade sekmesi: beceri yükseltme; kapalıyken sekme sadece gösterir (yükseltme yok), herkesin becerileri "
     "skill.level.* seviyesinde"},
    {"feature.team", "game.features.team", "Team sekmesi: takımlar (kapalıyken sekme gri ve tıklanamaz)"},
    {"feature.missions", "game.features.missions",
     "Missions sekmesi: günlük görevler (kapalıyken sekme gri ve tıklanamaz)"},
    {"feature.social", "game.features.social", "Social sekmesi: arkadaşlar, arkadaşla maç"},
    {"feature.wheel", "game.features.wheel", "Şans çarkı"},
    {"feature.news", "game.features.news", "Haberler (ana menüde zarf butonu)"},
    {"feature.matchmaking", "game.features.matchmaking",
     "Maça Başla butonu: maç arama odaları (kapalıyken buton gri ve tıklanamaz, arama başlamaz)"},
    {"feature.special-rooms", "game.features.specialRooms",
     "Özel Odalar butonu: özel odalar (kapalıyken buton gri ve tıklanamaz)"},
    {"feature.store", "game.features.store", "Kıyafet mağazası (STORE)"},
    {"feature.promotion", "game.features.promotion", "Promosyon kodu (Ayarlar > Promotion)"},
    {"feature.event", "game.features.event", "Etkinlik ve etkinlik odası (oda 18)"},
    {"feature.target5", "game.features.takeFive",
     "Hedef 5 (TARGET 5): art arda 5 galibiyetle ortaya konan altınları toplama (kapalıyken düğme gri ve tıklanamaz)"},
    {"feature.menu-ball", "game.features.menuBall", "Ana ekranda düşen, sektirince altın veren top"},
    {"feature.season-board", "game.features.seasonBoard",
     "Sıralama: menüdeki canlı maçlar penceresinin Leaderboard sekmesi"},
    {"feature.diamond-powers", "game.features.diamondPowers",
     "Maç içinde güçleri biten oyuncuya elmasla süper güç turu"},
    {"feature.boosts", "game.features.boosts",
     "Store'daki 2x sekmesi: 2x altın, 2x taraftar, 2x puan, ücretsiz giriş, ekstra güç (kapalıyken sekme görünmez)"},
};

// The two room info texts under game.roomInfo, third section.
const Row kInfo[] = {
    {"info.start-match", "game.roomInfo.startMatch", "Start Match ekranında soru işaretinin metni"},
    {"info.special-rooms", "game.roomInfo.specialRooms", "Special Rooms ekranında soru işaretinin metni"},
};

// The backgrounds under game.backgrounds. The allowed values appear only in the help text; nothing
// in this table checks them.
const Row kBackgrounds[] = {
    {"background.menu-sky", "game.backgrounds.menuSky",
     "Ana menünün gökyüzü: auto (oyuncunun saatine göre), day, noon, night"},
    {"background.menu-grass", "game.backgrounds.menuGrass", "Ana menünün çimi: 0 (her açılışta rastgele) ya da 1-3"},
    {"background.match-sky", "game.backgrounds.matchSky",
     "Maçın gökyüzü: auto (oyuncunun saatine göre), day, noon, night"},
    {"background.match-grass", "game.backgrounds.matchGrass", "Maçın çim deseni: 0 (her maçta rastgele) ya da 1-12"},
    {"background.match-banner", "game.backgrounds.matchBanner",
     "Tribündeki pano: default (kırmızı-beyaz-lacivert drapeler), auto (oyunun seçtiği), billboard (reklam panoları), "
     "ramadan (CUP 2018)"},
    {"background.match-theme", "game.backgrounds.matchTheme",
     "Maç stadyumu: cup2018 (CUP 2018 tribünü, çimi ve panosu; match-grass kullanılmaz) ya da classic"},
};

// Most paths are under server, with robot* member names behind the bot-* keys. bot-messages alone
// writes under game.
const Row kBots[] = {
    {"bot-matches", "server.botMatches", "Rakip bulunamazsa bot maçı (true/false). false: oyuncu gerçek rakip bekler"},
    {"bot-match-delay-seconds", "server.botMatchDelaySeconds", "Bot maçından önce rakip aranan süre (saniye)"},
    {"bot-names", "server.robotNames",
     "Bot adlarının başı (virgülle); sonuna bot-number-min ile bot-number-max arası bir sayı eklenir"},
    {"bot-number-min", "server.robotNumberMin", "Bot adının sonundaki sayının en küçüğü"},
    {"bot-number-max", "server.robotNumberMax", "Bot adının sonundaki sayının en büyüğü (ikisi de 0: sayı yok)"},
    {"bot-countries", "server.robotCountries",
     "Botların ülke kodları (virgülle); bir kod birkaç kez yazılırsa o ülke daha sık çıkar"},
    {"bot-team-names", "server.robotTeamNames", "Bot takımlarının adları (virgülle)"},
    {"bot-messages", "game.botMessages", "Botlar maçta emoji (mesaj) atar (true/false)"},
};

// Fixed rows of the new-player section. buildPropertyTable appends one newUser.powerups.<name> row
// per kPowerUps name after them.
const Row kNewPlayer[] = {
    {"new-player-gold", "newUser.gold", "Yeni oyuncunun altını"},
    {"new-player-diamond", "newUser.diamond", "Yeni oyuncunun elması"},
    {"new-player-supporters", "newUser.supporters", "Yeni oyuncunun taraftarı"},
    {"new-player-boost-hours", "newUser.boostHours",
     "Yeni oyuncunun 2x altın, 2x taraftar ve 2x puan süresi (saat, hesap açılınca başlar; 0: yok)"},
};

// The largest fixed section. Paths mix game.* and server.*, the bot.mistake-* keys live here too,
// and match.fan-* and match.draw-points write into server.matchRewards. Ranges such as 20-128
// appear only in help text; nothing here clamps them.
const Row kMatches[] = {
    {"match.power-slots", "game.NUMBER_OF_SUPER_POWERS", "Maçta seçilebilen süper güç sayısı"},
    {"match.diamond-power-price", "game.itemInitialDiamondValue",
     "Maç içinde elmasla süper güç turunda bir gücün ilk fiyatı (elmas)"},
    {"match.diamond-power-chance", "game.showDiamondItemsRatio2",
     "Güçleri biten oyuncuya elmasla süper güç turu çıkma olasılığı (yüzde)"},
    {"match.bomb-min-seconds", "game.bombMinTime", "Bomba modunda bombanın patlama süresi en az (saniye)"},
    {"match.bomb-max-seconds", "game.bombMaxTime", "Bomba modunda bombanın patlama süresi en fazla (saniye)"},
    {"match.large-stadium-extra-width", "game.stadiumSizeExtraWidth", "Büyük stadyumun normal sahadan fazla genişliği"},
    {"match.large-stadium-extra-height", "game.stadiumSizeExtraHeight",
     "Büyük stadyumun normal sahadan fazla yüksekliği"},
    {"match.pause-wait-seconds", "game.pauseWaitTime", "Rakibin bağlantısı kopunca maçın bekleme süresi (saniye)"},
    {"match.latency-packet-count", "game.checkLatencyPacketCount", "Gecikme ölçümü için beklenen paket sayısı"},
    {"match.packet-loss-latency-ms", "game.globalPacketLossLatency",
     "Kaybolan bir paketin gecikme ölçümüne sayıldığı değer (ms)"},
    {"bot.mistake-max", "game.mistakeFrequencyMax",
     "Botun hata yapma sıklığı en fazla (yüzde; az taraftarlı oyuncuya karşı)"},
    {"bot.mistake-max-fans", "game.mistakeFrequencyMaxFans",
     "Bu kadar taraftarı olan oyuncuya karşı bot hiç hata yapmaz"},
    {"match.log", "server.matchLog", "Oyuncu maçlarını ayrıntılı kaydet (matchlogs klasörü; hata ayıklama için)"},
    {"match.input-log", "server.matchInputLog",
     "Makro kaydı: her oyuncu maçının bütün tuş verisi matchlogs/match-<no>-<zaman>.inputs.gz dosyasına"},
    {"match.input-log-days", "server.matchInputLogDays",
     "Makro kayıtları kaç gün saklansın (bundan eskileri saatte bir silinir; 0: silinmez)"},
    {"match.replay", "server.matchReplay",
     "Her oyuncu maçını Son Maçlar'dan indirilmek üzere replays/<id>.bwr olarak kaydet"},
    {"match.replay-days", "server.matchReplayDays",
     "Maç tekrarları kaç gün saklansın (bundan eskileri saatte bir silinir; 0: silinmez)"},
    {"match.friend-history", "server.matchFriendHistory",
     "Arkadaş maçları oyuncuların Son Maçları listesine düşsün (true/false); düşenler match.replay açıksa kaydedilir"},
    {"match.warn-seconds", "server.matchWarnSeconds",
     "Hakem, zaman geçirme: kendi ceza sahasında uyarıdan önceki süre (saniye). Sonraki maçta geçerli"},
    {"match.card-seconds", "server.matchCardSeconds",
     "Hakem: karttan önceki ek süre (saniye; oyuncu 1,5 sn sonra donar). Sonraki maçta geçerli"},
    {"match.keeper-warn-seconds", "server.matchKeeperWarnSeconds",
     "2v2 ve 2v2 Arena odaları, hakem: match.warn-seconds'ın bu odalardaki karşılığı (saniye). Sonraki maçta geçerli"},
    {"match.keeper-card-seconds", "server.matchKeeperCardSeconds",
     "2v2 ve 2v2 Arena odaları, hakem: match.card-seconds'ın bu odalardaki karşılığı (saniye). Sonraki maçta geçerli"},
    {"match.keeper-penalty-area", "server.matchKeeperPenaltyArea",
     "2v2 odası, hakem: ceza sahasının kale çizgisinden uzunluğu (0-200). Sonraki maçta geçerli"},
    {"match.arena-penalty-area", "server.matchArenaPenaltyArea",
     "2v2 Arena odası: match.keeper-penalty-area'nın bu odadaki karşılığı (0-200). Sonraki maçta geçerli"},
    {"match.keeper-jump-delay", "server.matchKeeperJumpDelay",
     "2v2 odası: kalecinin iki zıplaması arası süre (saniye, 0-10; 0: yok). Sonraki maçta geçerli"},
    {"match.precise-simulation", "server.matchPreciseSimulation",
     "true: sürekli zamanlı benzetim; false: çevrimdışı oyunun saniyede 60 adımı"},
    {"match.tick-rate", "server.matchTickRate",
     "Maç tickrate: sunucunun saniyede kaç kez maçı hesaplayıp oyunlara durum paketi gönderdiği (20-128); fizik buna "
     "bağlı değil"},
    {"match.opponent-behind-ms", "server.matchOpponentBehindMs", "Rakibin şimdiden kaç ms geride çizildiği (0-100)"},
    {"match.cmd-rate", "server.matchCmdRate",
     "Oyunların tuş değişimi dışında saniyede kaç kez tuş paketi gönderdiği (20 - tick-rate)"},
    {"match.jump-min-gap-ms", "server.matchJumpMinGapMs",
     "Makro engeli: kabul edilen iki zıplama arası en az süre (ms, 0-500; 0: kapalı)"},
    {"match.jump-burst", "server.matchJumpBurst",
     "Makro engeli: art arda izin verilen zıplama sayısı (0-100; 0: kapalı)"},
    {"match.jump-refill-ms", "server.matchJumpRefillMs",
     "Makro engeli: bir zıplama hakkının geri gelme süresi (ms, 0-5000; 100: saniyede 10); 0: kapalı"},
    {"match.kick-min-gap-ms", "server.matchKickMinGapMs",
     "Makro engeli: kabul edilen iki şut arası en az süre, iki şut tuşu birlikte (ms, 0-500; 0: kapalı)"},
    {"match.kick-burst", "server.matchKickBurst", "Makro engeli: art arda izin verilen şut sayısı (0-100; 0: kapalı)"},
    {"match.kick-refill-ms", "server.matchKickRefillMs",
     "Makro engeli: bir şut hakkının geri gelme süresi (ms, 0-5000; 80: saniyede 12,5); 0: kapalı"},
    {"match.quick-places", "server.matchQuickPlaces",
     "Makro basış: bir tuşun son kaç dokunuşu karşılaştırılır (0-64; 0: kapalı)"},
    {"match.quick-place-repeats", "server.matchQuickPlaceRepeats",
     "Makro basış: bunların içinde makro sayılan aynı nokta dokunuşu (0-64; 0: kapalı)"},
    {"match.quick-spread", "server.matchQuickSpread",
     "Makro basış: dokunuşların aynı yer sayıldığı alan (0-2000; 0: kapalı)"},
    {"match.quick-place-hold-ms", "server.matchQuickPlaceHoldMs",
     "Makro basış: bundan kısa süren aynı yer dokunuşları makro (ms, 0-1000; 0: bakılmaz)"},
    {"match.quick-place-gap-ms", "server.matchQuickPlaceGapMs",
     "Makro basış: öncekinden bu kadar kısa süre sonra gelen aynı yer dokunuşları makro (ms, 0-1000; 0: bakılmaz)"},
    {"match.quick-flags", "server.matchQuickFlags",
     "Makro basış: platformun yapay diye işaretlediği basışlar makro (true/false)"},
    {"match.quick-key-hold-ms", "server.matchQuickKeyHoldMs",
     "Makro basış: bundan kısa basılı tutulan klavye ya da fare basışları makro (ms, 0-1000; 0: kapalı)"},
    {"match.quick-window", "server.matchQuickWindow",
     "Makro basış: son kaç zıplama ve şut basışına bakılır (0-1000; 0: kapalı)"},
    {"match.quick-count", "server.matchQuickCount",
     "Makro basış: penceredeki bu kadar makro basıştan sonra sunucu işaretli basışları yok sayar (0-1000)"},
    {"match.quick-release", "server.matchQuickRelease",
     "Penceredeki makro basış bu sayıya ya da altına inince basışlar yeniden alınır (0-1000)"},
    {"match.kick-together", "server.matchKickTogether",
     "Bir oyun adımında iki şut tuşu birlikte sınırların dışında tek şut sayılır (true/false)"},
    {"match.input-delay-ms", "server.matchInputDelayMs",
     "Gecikmeye göre tuş bekletmenin üst sınırı (ms, 0-200; 0: yok)"},
    {"match.fan-percent", "server.matchRewards.fanPercent",
     "Maç başına kazanılan ya da kaybedilen taraftar yüzdesi, öteki match.fan-* ayarlarıyla sınırlı"},
    {"match.fan-max", "server.matchRewards.fanMax", "Taraftar: galibiyette en fazla kazanılan taraftar"},
    {"match.fan-loss-max", "server.matchRewards.fanLossMax", "Taraftar: mağlubiyette en fazla kaybedilen taraftar"},
    {"match.fan-win", "server.matchRewards.fanWin",
     "Taraftar: galibiyette en az kazanılan taraftar (rakibin taraftarı azken)"},
    {"match.fan-loss", "server.matchRewards.fanLoss",
     "Taraftar: mağlubiyette en az kaybedilen taraftar (kendi ya da rakibin taraftarı azken; sahip olduğundan fazla "
     "değil)"},
    {"match.draw-points", "server.matchRewards.drawPoints", "Beraberlikte sezon puanı"},
    {"match.friend-bet-delay", "game.friendBetDelay",
     "Arkadaş maçında bahisli bir maç kurulduktan sonra bahis bir süre seçilemesin (true/false)"},
    {"match.friend-bet-delay-seconds", "game.friendBetDelaySeconds", "O süre (saniye)"},
    {"match.mixed-controls", "game.mixedControls",
     "Dokunmatik ve klavye oyuncuları kendiliğinden eşleşir (true/false)"},
    {"match.same-ip", "server.matchSameIp", "Aynı IP'den arayan iki oyuncu eşleşebilir (true/false)"},
    {"match.same-install", "server.matchSameInstall", "Aynı kurulumda kullanılan iki hesap eşleşebilir (true/false)"},
    {"match.pair-max", "server.matchPairMax",
     "Aynı ikilinin match.pair-minutes içinde en fazla 1v1 maçı (0: sınır yok)"},
    {"match.pair-minutes", "server.matchPairMinutes", "O süre (dakika)"},
};

// Leave rules, all under server.leave.
const Row kLeaving[] = {
    {"leave.penalty", "server.leave.penalty",
     "Maçı terk eden mağlubiyetteki gibi taraftar ve giriş ücreti kaybeder (true/false)"},
    {"leave.early-seconds", "server.leave.earlySeconds", "Maçın terk etmenin erken sayıldığı ilk saniyeleri"},
    {"leave.marks", "server.leave.marks",
     "Son Maçlar'da terk edilen maçta terk edenin adının yanında ünlem: ilk leave.early-seconds içinde kırmızı, sonra "
     "sarı (true/false)"},
    {"leave.count-early", "server.leave.countEarly",
     "Erken terk edilen maç iki oyuncunun galibiyet ve mağlubiyet sayısına girer (true/false)"},
};

// Player-room rows under server.playerRooms and game.playerRoomTabs. The section title names
// server-type=rooms, but the rows are listed and applied whatever the server type.
const Row kPlayerRooms[] = {
    {"player-rooms.win-points", "server.playerRooms.winPoints",
     "Oda maçında galibiyet puanı (taraftar ve altın değişmez)"},
    {"player-rooms.draw-points", "server.playerRooms.drawPoints", "Oda maçında beraberlik puanı"},
    {"player-rooms.max", "server.playerRooms.max", "Sunucuda aynı anda en fazla kaç oda olabilir"},
    {"player-rooms.tab.match", "game.playerRoomTabs.match",
     "Oda ayarları: Match sekmesi; false: sekme gizli, ayarları varsayılan"},
    {"player-rooms.tab.ball", "game.playerRoomTabs.ball",
     "Oda ayarları: Ball sekmesi (top görünümü, yerçekimi, hız, sekme, boyut); false: sekme gizli, ayarları "
     "varsayılan"},
    {"player-rooms.tab.powers", "game.playerRoomTabs.powers",
     "Oda ayarları: Powers sekmesi (güçler, slot, güç süresi, bomba süreleri); false: sekme gizli, ayarları "
     "varsayılan"},
    {"player-rooms.tab.rules", "game.playerRoomTabs.rules",
     "Oda ayarları: Rules sekmesi; false: sekme gizli, ayarları varsayılan"},
    {"player-rooms.tab.characters", "game.playerRoomTabs.characters",
     "Oda ayarları: Characters sekmesi (oyuncu başına karakter değerleri); false: sekme gizli, herkes kendi "
     "seviyesiyle"},
};

// Chat filter rows under server.chatFilter.
const Row kChat[] = {
    {"chat.filter", "server.chatFilter.enabled", "Takım, oda ve arkadaş sohbetinde küfür süzgeci (true/false)"},
    {"chat.filter-words", "server.chatFilter.words",
     "Süzülen sözcükler, virgülle; daha uzun sözcüklerin içinde de aranır"},
};

// Fixed Target 5 rows. buildPropertyTable places them in the rooms section after the generated
// target5.<id>.* rows.
const Row kTargetFive[] = {
    {"target5.continue-multiply", "game.takeFiveContinueMultiply",
     "Hedef 5: kaybedince devam etmek için 5. adımda 1 elmasın kurtardığı altın (önceki adımlarda devam daha ucuz)"},
    {"target5.season-wins", "server.takeFiveSeasonWins",
     "Hedef 5: yeni bir koşu için sezonda gereken galibiyet (oda, takım ve Hedef 5 maçları; 0: kural kapalı)"},
};

// Flat and mask prices read by deriveItemPrices: kombin (default 20000), and gozluk numbers above
// 100 (maskBase, default 2000, plus maskStep, default 60, for each number past 101).
const Row kStorePrices[] = {
    {"store.mask-base", "server.storePrices.maskBase", "Maske fiyatı: taban"},
    {"store.mask-step", "server.storePrices.maskStep", "Maske fiyatı: maske numarası başına artış"},
    {"store.kombin-price", "server.storePrices.kombin", "Kombin (kostüm) fiyatı"},
};

// Reward rows for daily missions, the wheel, the timed bag, comeback gold and the menu ball, all
// under server.
const Row kRewards[] = {
    {"daily-mission.diamond-reward", "server.dailyMissions.missionDiamondReward", "Üç görevin elması"},
    {"daily-mission.daily-bonus", "server.dailyMissions.missionDiamondRewardDaily", "Art arda her gün için ek elmas"},
    {"wheel.wins-per-spin", "server.wheel.winsPerSpin",
     "Bedava çark hakkı için kazanılacak maç (çantayı dolduran kazanmalar; haklar birikir)"},
    {"wheel.special-diamond", "server.wheel.specialDiamond", "Özel çark: elmas"},
    {"timed-bag.goal", "server.timedBagGoal", "Sandık için galibiyet sayısı"},
    {"timed-bag.cooldown-seconds", "server.timedBagCooldownSeconds", "Sandık açıldıktan sonra bekleme (saniye)"},
    {"timed-bag.room-matches", "server.timedBagPlayerRooms", "Oda maçı galibiyetleri sandığı doldurur"},
    {"timed-bag.friend-matches", "server.timedBagFriendMatches",
     "Arkadaşla menüsünden yapılan maçların galibiyetleri sandığı doldurur"},
    {"comeback-gold.1", "server.actionGold.comeBack1", "Geri dönüş hediyesi 1 (altın)"},
    {"comeback-gold.2", "server.actionGold.comeBack2", "Geri dönüş hediyesi 2 (altın)"},
    {"comeback-gold.3", "server.actionGold.comeBack3", "Geri dönüş hediyesi 3 (altın)"},
    {"menu-ball.gold-per-bounce", "server.menuBall.goldPerBounce", "Bir sektirmede verilen altın"},
    {"menu-ball.daily-limit", "server.menuBall.dailyLimit", "Sektirmeyle günde en fazla altın"},
    {"menu-ball.min-interval-ms", "server.menuBall.minIntervalMs",
     "İki sektirme arası en az süre (ms); daha hızlısı altın getirmez"},
};

// Account rows: name change price and currency, blocked name words and the friend limit.
const Row kAccount[] = {
    {"username-change.price", "server.usernameChange.price", "Kullanıcı adı değiştirme ücreti (0 = bedava)"},
    {"username-change.currency", "server.usernameChange.currency",
     "Kullanıcı adı değiştirme ücretinin türü (gold veya diamond)"},
    {"name.blocked-words", "server.nameFilter.words",
     "Kullanıcı, takım ve oda adlarında kabul edilmeyen sözcükler, virgülle"},
    {"friend-limit", "server.friendLimit", "En fazla arkadaş"},
};

// The team-match.entry, prize, points and length rows write into server.teamMatchRoom, the single
// object that league_rules.h reads as the team league room.
const Row kTeams[] = {
    {"team.create-diamond", "game.clanCreateDiamond", "Takım kurmanın elmas ücreti"},
    {"team.create-min-fans", "game.clanCreateMinSupporters", "Takım kurmak için gereken taraftar"},
    {"team.member-max", "game.clanMemberCountMax", "Bir takımın en fazla üyesi"},
    {"team.leave-anytime", "game.clanLeaveAnytime",
     "Takımdan her zaman çıkılabilir (false: takım maçlarına yetecek üyesi olan takımdan çıkılamaz)"},
    {"team.kick-anytime", "game.clanKickAnytime",
     "Kaptan ve yardımcılar her zaman üye atabilir (false: takım maçlarına yetecek üyesi olan takımdan atılamaz)"},
    {"team.kick-ban-hours", "server.teamKickBanHours",
     "Takımdan atılan oyuncu o takıma bu kadar saat giremez (0: hemen girebilir, süren yasaklar da kalkar)"},
    {"team.bag-min-members", "game.clanBagOpenUserCount", "Takım çantalarına katkı için takımda gereken üye sayısı"},
    {"team-match.weekend-only", "server.teamMatch.weekendOnly",
     "Takım maçları yalnız Cumartesi 00:00 ile Pazartesi 00:00 (UTC) arası; false: her gün"},
    {"team-match.min-members", "game.clanMinUserPlayMatch", "Takım maçları: takımda gereken üye sayısı"},
    {"team-match.matches", "game.teamBeginMatchCount", "Takım maçları: oyuncunun haftalık maç hakkı"},
    {"team-match.play-diamond", "game.diamondToPlayMatch", "Takım maçları: bir maçın elmas ücreti (0 = bedava)"},
    {"team-match.more-diamond", "game.diamondToIncreaseMatchCount",
     "Takım maçları: ek maç hakkı paketinin elmas ücreti"},
    {"team-match.more-count", "server.teamMatch.increaseMatchCount", "Takım maçları: paketteki maç hakkı"},
    {"team-match.call-cooldown-seconds", "server.teamMatch.callCooldownSeconds",
     "Takımı maça çağırma bekleme süresi (saniye)"},
    {"team-match.entry", "server.teamMatchRoom.entryPrice", "Takım maçları: giriş ücreti (altın, 0 = bedava)"},
    {"team-match.prize", "server.teamMatchRoom.price",
     "Takım maçları: galibiyette takım sandığına altın (hafta sonunda üyelere eşit dağıtılır)"},
    {"team-match.points", "server.teamMatchRoom.win", "Takım maçları: galibiyette takıma puan"},
    {"team-match.length", "server.teamMatchRoom.length", "Takım maçları: maç süresi (saniye)"},
};

// The power-up order of the new-player gifts and single prices, and the
// different order of the ten-packs.
const char* const kPowerUps[] = {"explodeBall", "playerup",     "freeze",     "movereverse", "goalsmall", "powershot",
                                 "goallarge",   "invisibility", "ballfreeze", "clone",       "plustime"};
// The ten-pack rows take their names from this list, each path adding "10" to the name:
// powerup-pack.freeze.gold sets itemGoldOrDiamond.freeze10.gold. Its order differs from kPowerUps,
// so pack rows are written in a different order from the single ones.
const char* const kPacks[] = {"explodeBall", "powershot",    "freeze",     "goallarge", "movereverse", "goalsmall",
                              "playerup",    "invisibility", "ballfreeze", "clone",     "plustime"};
// Item types that get base, step, free and hidden rows. kombin is absent because deriveItemPrices
// prices it flat; it gets only a hidden row of its own.
const char* const kItemTypes[] = {"head", "forma", "krampon", "sapka", "kuyruk", "gozluk"};

template <size_t N>
void addRows(std::vector<PropertyEntry>& out, const Row (&rows)[N]) {
  // The array-reference parameter takes the row count from the array type, so each table is passed
  // whole and its rows keep their order.
  for (const Row& row : rows) out.push_back(configEntry(row.key, row.path, row.help));
}

std::string decimal(int64_t n) { return std::to_string(n); }

// One generated row: key suffix, path suffix, help suffix.
struct Suffix {
  const char* key;
  const char* path;
  const char* help;
};

void addRooms(std::vector<PropertyEntry>& out, const Json& server) {
  for (const char* list : {"seasonRooms", "specialRooms"}) {
    bool special = std::string(list) == "specialRooms";
    for (const Json& room : server.get(list).items) {
      // A room without leagueId reads 0 and gets room.0.* keys. Rooms sharing an id share keys,
      // and applyProperties keeps the later entry, so a special room takes a key from a season
      // room of the same id.
      std::string id = decimal(room.get("leagueId").asInt(0));
      std::string key = "room." + id;
      std::string path = std::string("server.") + list + "[leagueId=" + id + "]";
      std::string help = "Oda " + id + (special ? " (özel oda)" : "");
      // Appends one row whose key, path and help extend the room's own. Because the captures are
      // references, each call uses this room's id.
      auto row = [&](const char* keySuffix, const char* pathSuffix, const std::string& helpSuffix) {
        out.push_back(configEntry(key + keySuffix, path + pathSuffix, help + helpSuffix));
      };
      // .name sets the room's name_en member.
      row(".name", ".name_en", ": adı");
      row(".enabled", ".enabled",
          special ? ": açık mı (true/false; feature.special-rooms da açık olmalı)" : ": açık mı (true/false)");
      // Only season rooms get .new, .entry-type, .prize-type, .draw-prize and .background: 11 rows
      // against a special room's 6. A room lacking "new" is written as room.<id>.new=, and reading
      // skips that empty line.
      if (!special) row(".new", ".new", ": kartta adının yanında YENİ yazsın (true/false)");
      // Key and member names differ here and below: entry sets entryPrice, prize sets price,
      // points sets win.
      row(".entry", ".entryPrice", special ? ": giriş ücreti (altın, 0 = bedava)" : ": giriş ücreti (0 = bedava)");
      if (!special) row(".entry-type", ".entryType", ": giriş ücretinin türü (gold veya diamond)");
      row(".prize", ".price", ": galibiyet ödülü");
      if (!special) {
        row(".prize-type", ".prizeType", ": ödülün türü (gold veya diamond)");
        row(".draw-prize", ".drawPrice",
            ": beraberlikte iki oyuncuya da ödül (ödülün türünde); -1: giriş ücreti geri verilir");
      }
      row(".points", ".win", ": galibiyette sezon puanı (takım odasında takımın puanı)");
      row(".length", ".length", ": maç süresi (saniye)");
      if (!special) {
        row(".background", ".background",
            ": kart arka planı: amateur, rookie, professional, star, superstar, legend, master, fantastic, event ya da "
            "renk (R,G,B)");
      }
    }
  }
}

// Three rows per Target 5 room, keyed target5.<id>.* with a [leagueId=<id>] selector into
// takeFiveRooms. A list that is not an array adds nothing.
void addTargetFiveRooms(std::vector<PropertyEntry>& out, const Json& server) {
  const Json& rooms = server.get("takeFiveRooms");
  if (rooms.type != Json::Array) return;
  for (const Json& room : rooms.items) {
    std::string id = decimal(room.get("leagueId").asInt(0));
    // The braced list builds the three suffixes in place, so every room gets enabled, entry and
    // length in that order.
    for (const Suffix& s : {Suffix{".enabled", ".enabled", ": açık mı (true/false)"},
                            Suffix{".entry", ".entryPrice", ": giriş ücreti (altın; koşunun ilk maçtaki altını)"},
                            Suffix{".length", ".length", ": maç süresi (saniye)"}}) {
      out.push_back(configEntry("target5." + id + s.key, "server.takeFiveRooms[leagueId=" + id + "]" + s.path,
                                "Hedef 5 odası " + id + s.help));
    }
  }
}

// Products are addressed by a [name=<name>] selector, and key and path share each suffix:
// special.<name>.diamond sets server.specialProducts[name=<name>].diamond.
void addSpecialProducts(std::vector<PropertyEntry>& out, const Json& server) {
  const Json& products = server.get("specialProducts");
  if (products.type != Json::Array) return;
  for (const Json& product : products.items) {
    std::string name = product.get("name").asString("");
    auto row = [&](const char* suffix, const char* help) {
      out.push_back(configEntry("special." + name + suffix, "server.specialProducts[name=" + name + "]" + suffix,
                                "Özel ürün " + name + help));
    };
    row(".diamond", ": elmas fiyatı");
    row(".hours", ": süre (saat)");
    // The diamond and hours rows are always made; enabled and permanent only when the product
    // already has that member.
    if (product.has("enabled"))
      row(".enabled", ": açık (true); false: satılmaz, kimsede etkisi olmaz, mağazada görünmez");
    if (product.has("permanent"))
      row(".permanent", ": her oyuncuda kalıcı olarak var (true); false: mağazada elmasla satılır");
  }
}

// Two rows per member of game.goldPackages, in member order, keyed by the member's name. Only the
// name is used, never the member's value.
void addGoldPackages(std::vector<PropertyEntry>& out, const Json& game) {
  const Json& packages = game.get("goldPackages");
  if (packages.type != Json::Object) return;
  for (const auto& [name, value] : packages.members) {
    (void)value;
    out.push_back(configEntry("gold-package." + name + ".gold", "game.goldPackages." + name + ".gold",
                              "Elmasla altın paketi " + name + ": verilen altın"));
    out.push_back(configEntry("gold-package." + name + ".diamond", "game.goldPackages." + name + ".diamond",
                              "Elmasla altın paketi " + name + ": elmas fiyatı"));
  }
}

// Runs over a list by index: wheel slices, bag rewards, team-match rewards
// and team bags. `limit` caps the count (team bags have three labels).
void addIndexed(std::vector<PropertyEntry>& out, const Json& list, size_t limit, const std::string& keyPrefix,
                const std::string& pathPrefix, const std::string& helpPrefix, std::initializer_list<Suffix> rows,
                const char* const* labels = nullptr) {
  // Keys and help count from 1 while the path index counts from 0: the first normal wheel slice is
  // wheel.normal.1.type for server.wheel.normal[0].type.
  for (size_t i = 0; i < list.size() && i < limit; ++i) {
    std::string n = decimal(static_cast<int64_t>(i) + 1);
    // labels is indexed by position, so when it is given, limit must not exceed its count. Team
    // bags pass 3 with three labels, giving help such as "Takım çantası 2 (Gümüş)".
    std::string help = helpPrefix + n + (labels ? std::string(" (") + labels[i] + ")" : std::string());
    for (const Suffix& s : rows) {
      out.push_back(configEntry(keyPrefix + n + s.key,
                                pathPrefix + "[" + decimal(static_cast<int64_t>(i)) + "]" + s.path, help + s.help));
    }
  }
}

}  // namespace

// The file field, "config" or "catalog", is what applyProperties and propertiesText test to choose
// the document the path resolves in.
PropertyEntry configEntry(const std::string& key, const std::string& path, const std::string& help) {
  return PropertyEntry{key, "config", path, help};
}

PropertyEntry catalogEntry(const std::string& key, const std::string& path, const std::string& help) {
  return PropertyEntry{key, "catalog", path, help};
}

// Built afresh on each call from config, so generated rows follow the current room, product,
// package, wheel, bag, reward and team-bag lists. applyProperties builds it to index keys;
// propertiesText builds it to write them.
std::vector<PropertySection> buildPropertyTable(const Json& config) {
  const Json& server = config.get("server");
  const Json& game = config.get("game");
  std::vector<PropertySection> table;
  // Opens a new section and returns a reference to its entries inside the table's last element. A
  // later section call may reallocate the table and leave that reference dangling, so each block
  // fills its entries before the next section is opened.
  auto section = [&](const char* title) -> std::vector<PropertyEntry>& {
    table.push_back(PropertySection{title, {}});
    return table.back().entries;
  };

  // Fixed sections are opened and filled in one expression each. propertiesText writes every title
  // as a "# ==== title ====" line.
  addRows(section("Sunucu"), kServer);
  addRows(section("Özellikler (true: açık, false: kapalı; kapalı olan oyundan kalkar ya da açıklamasındaki gibi gri "
                  "olur)"),
          kFeatures);
  // The doubled backslash puts a literal backslash and n into the title, so the written heading
  // stays on one line.
  addRows(section("Bilgi metinleri (boş: oyunun kendi metni; \\n yeni satır)"), kInfo);
  addRows(section("Arka planlar"), kBackgrounds);
  addRows(section("Botlar"), kBots);

  {
    auto& entries = section("Yeni oyuncu");
    addRows(entries, kNewPlayer);
    // One gift row per kPowerUps name: new-player-powerup.freeze sets newUser.powerups.freeze.
    for (const char* p : kPowerUps) {
      entries.push_back(configEntry(std::string("new-player-powerup.") + p, std::string("newUser.powerups.") + p,
                                    std::string("Yeni oyuncuya verilen süper güç: ") + p));
    }
  }

  addRows(section("Maçlar"), kMatches);
  addRows(section("Maçı terk etme"), kLeaving);
  addRows(section("Oyuncu odaları (server-type=rooms)"), kPlayerRooms);
  addRows(section("Sohbet"), kChat);

  {
    // The rooms section holds season rooms, special rooms and Target 5 rooms, then the two fixed
    // Target 5 rows.
    auto& entries = section("Odalar");
    addRooms(entries, server);
    addTargetFiveRooms(entries, server);
    addRows(entries, kTargetFive);
  }

  {
    auto& entries = section(
        "Mağaza (tek eşya fiyatı: store.item.<tür>.<numara>=fiyat; indirim: "
        "store.discount.<tür>.<numara>=yüzde)");
    // For each item type, base and step give base + step x number in deriveItemPrices (defaults
    // 1000 and 50), and free lists numbers priced 0.
    for (std::string t : kItemTypes) {
      entries.push_back(
          configEntry("store.base." + t, "server.storePrices.base." + t, "Kıyafet fiyatı (" + t + "): taban, altın"));
      entries.push_back(configEntry("store.step." + t, "server.storePrices.step." + t,
                                    "Kıyafet fiyatı (" + t + "): numara başına artış; fiyat = taban + artış x numara"));
      entries.push_back(
          configEntry("store.free." + t, "server.storePrices.free." + t, "Bedava " + t + " numaraları (virgülle)"));
    }
    // The mask and kombin price rows follow the per-type base, step and free rows.
    addRows(entries, kStorePrices);
    for (std::string t : kItemTypes) {
      // Hidden lists are catalog rows under hidden.<type>. The gozluk help notes that masks start
      // at 101, matching the mask rule of deriveItemPrices.
      entries.push_back(catalogEntry(
          "store.hidden." + t, "hidden." + t,
          "Mağazada satılmayan " + t + " numaraları (virgülle)" + (t == "gozluk" ? "; maskeler 101'den başlar" : "")));
    }
    // kombin gets a hidden row but no base, step or free row.
    entries.push_back(
        catalogEntry("store.hidden.kombin", "hidden.kombin", "Mağazada satılmayan kombin numaraları (virgülle)"));
    // Single power-up prices, catalog itemGoldOrDiamond.<name>.gold and .diamond, in kPowerUps
    // order.
    for (std::string p : kPowerUps) {
      entries.push_back(catalogEntry("powerup." + p + ".gold", "itemGoldOrDiamond." + p + ".gold",
                                     "Süper güç " + p + " (tek): altın"));
      entries.push_back(catalogEntry("powerup." + p + ".diamond", "itemGoldOrDiamond." + p + ".diamond",
                                     "Süper güç " + p + " (tek): elmas (altından büyükse elmasla satılır)"));
    }
    // Ten-pack rows in kPacks order, each path under the name with "10" appended.
    for (std::string p : kPacks) {
      entries.push_back(catalogEntry("powerup-pack." + p + ".gold", "itemGoldOrDiamond." + p + "10.gold",
                                     "10'lu paket " + p + ": altın"));
      entries.push_back(catalogEntry("powerup-pack." + p + ".diamond", "itemGoldOrDiamond." + p + "10.diamond",
                                     "10'lu paket " + p + ": elmas (altından büyükse elmasla satılır)"));
    }
    // Generated rows close the store section: special products first, then gold packages.
    addSpecialProducts(entries, server);
    addGoldPackages(entries, game);
  }

  {
    auto& entries = section("Beceriler");
    // Four skills, each with one level row under game.skillLevels.<id>.
    const std::pair<const char*, const char*> skills[] = {
        {"move", "hız"}, {"jump", "zıplama"}, {"kick", "şut"}, {"scale", "boy"}};
    for (const auto& [id, label] : skills) {
      entries.push_back(configEntry(std::string("skill.level.") + id, std::string("game.skillLevels.") + id,
                                    std::string("Beceri seviyesi (") + label +
                                        ", 1-10): upgrade kapalıyken herkesin ve botların, açıkken en düşük seviye"));
    }
    // Nine steps: skill.price.N and skill.upgrade-seconds.N set index N of their arrays for N from
    // 1 to 9, so index 0 gets no row. skill.price.3 is the price of going from level 3 to 4.
    for (int n = 1; n <= 9; ++n) {
      std::string level = decimal(n), next = decimal(n + 1);
      entries.push_back(configEntry("skill.price." + level, "server.skillPrices[" + level + "]",
                                    "Beceri seviye " + level + " -> " + next + ": altın"));
      entries.push_back(configEntry("skill.upgrade-seconds." + level, "server.skillUpgradeSeconds[" + level + "]",
                                    "Beceri seviye " + level + " -> " + next + ": süre (saniye)"));
    }
    // One row after the nine step pairs: the skip price per remaining hour.
    entries.push_back(configEntry("skill.skip-diamond-per-hour", "server.skillSkipDiamondPerHour",
                                  "Bekleme atlama: kalan saat başına elmas"));
  }

  addRows(section("Ödüller"), kRewards);

  {
    auto& entries = section("Çark dilimleri ve sandık ödülleri");
    // The normal wheel, then the special wheel, with no count limit. The second special slice's
    // weight is wheel.special.2.weight for server.wheel.special[1].weight.
    for (const char* kind : {"normal", "special"}) {
      std::string k = kind;
      addIndexed(entries, server.get("wheel").get(kind), SIZE_MAX, "wheel." + k + ".", "server.wheel." + k,
                 "Çark (" + std::string(k == "normal" ? "normal" : "özel") + ") dilim ",
                 {{".type", ".type", ": tür (gold, diamond, spin, süper güç adı, x2_gold, x2_point, x2_supporter ...)"},
                  {".value", ".value", ": miktar (süreli ürünlerde saat)"},
                  {".weight", ".weight", ": gelme ağırlığı"}});
    }
    // Bag reward rows, timed-bag.reward.<n>.type, .value and .weight, over server.bagRewards.
    addIndexed(entries, server.get("bagRewards"), SIZE_MAX, "timed-bag.reward.", "server.bagRewards", "Sandık ödülü ",
               {{".type", ".type", ": tür (gold, diamond, süper güç adı ...)"},
                {".value", ".value", ": miktar"},
                {".weight", ".weight", ": gelme ağırlığı"}});
  }

  addRows(section("Hesap"), kAccount);

  {
    auto& entries = section("Takımlar");
    addRows(entries, kTeams);
    // Weekly team rewards by index. The .rank, .type and .value keys set rankLimit, rewardType and
    // rewardValue.
    addIndexed(entries, server.get("teamMatch").get("rewards"), SIZE_MAX, "team-match.reward.",
               "server.teamMatch.rewards", "Haftalık takım ödülü ",
               {{".rank", ".rankLimit", ": bu sıraya kadarki takımlar"},
                {".type", ".rewardType", ": tür (gold, diamond)"},
                {".value", ".rewardValue", ": her üyeye miktar"}});
    static const char* const kBagLabels[] = {"Bronz", "Gümüş", "Altın"};
    // At most three team bags, each help carrying its label; a fourth element of teamBags gets no
    // rows.
    addIndexed(entries, server.get("teamBags"), 3, "team-bag.", "server.teamBags", "Takım çantası ",
               {{".mission", ".mission",
                 ": görev (13 toplam maç, 19 toplam galibiyet, 25 toplam puan, 28 gol yemeden galibiyet)"},
                {".goal", ".goal", ": takımın hedefi"},
                {".user-max", ".userMax", ": bir üyenin en fazla katkısı"},
                {".reward", ".reward", ": ödül türü (gold, diamond)"},
                {".value", ".value", ": ödül miktarı"}},
               kBagLabels);
  }
  // Sections come out in the order they were opened here, which is the order of a fresh file and
  // of the admin panel.
  return table;
}
