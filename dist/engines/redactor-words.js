// Word lists of the Text Redactor's name and address detectors: what church
// and office text writes with capitals that is no person, and the words
// around a name that tell it is one. Data only, all lower case; each list
// is a few dozen words of a kind, not a dictionary: the detectors' shape
// rules do the rest (redactor-names.js says how they are used).
// Pure: no DOM, storage, clock or network.

const words = (s) => Object.freeze(s.trim().split(/\s+/));

// Words that are no part of a person's name in church and office text. A
// run of capitalised words is cut at each of them; what is left on either
// side must stand as a name by itself.
export const NOT_NAME = Object.freeze({
  // The church year and its days.
  seasons: words(`advent christmas christmastide epiphany lent lenten easter eastertide pentecost whitsun
    whitsunday ordinary holy maundy ascension transfiguration reformation candlemas michaelmas
    annunciation assumption gaudete laetare rogation shrove tenebrae triduum passion resurrection nativity
    saints souls all corpus christi feast solemnity thanksgiving harvest mothering mother's father's year's vigil jubilee`),
  // Services and what is said or sung in them.
  services: words(`worship mass masses eucharist communion liturgy vespers compline matins evensong lauds
    benediction baptism baptisms christening confirmation dedication funeral funerals memorial wedding
    weddings prayer prayers praise sermon homily hymn hymns anthem psalm psalms scripture reading readings
    lesson lessons carols chorus offering offertory doxology prelude postlude processional
    recessional procession confession absolution creed blessing anointing healing devotion devotions
    devotional rosary novena stations cross adoration revival testimony altar candle candles candlelight
    lectio divina taizé call gathering sending dismissal welcome announcements`),
  // Rooms, buildings and grounds.
  places: words(`room rooms sanctuary narthex nave chancel vestry sacristy chapel fellowship parlor parlour
    lounge library kitchen office offices nursery gym gymnasium annex annexe building buildings wing center
    centre auditorium classroom lobby foyer atrium loft balcony basement garden gardens courtyard parsonage
    rectory manse vicarage undercroft crypt cemetery columbarium labyrinth playground entrance stage
    hospital hospice clinic school college university academy seminary institute museum camp
    great grand main upper lower
    cathedral basilica priory`),
  // Ministries, programmes and the bodies that run them.
  programmes: words(`class classes study studies bible youth teens seniors singles couples men's women's
    men women outreach mission missions pantry food meals meal supper breakfast lunch luncheon dinner
    potluck picnic fund funds campaign appeal giving stewardship pledge pledges tithe tithes committee
    council board trustees consistory synod diocese diocesan parish congregation congregational club league
    circle guild society auxiliary teams crew band orchestra ensemble handbell handbells bells retreat
    conference course workshop seminar training orientation recovery discipleship membership hospitality
    greeters ushers acolytes lectors servers volunteers volunteer vbs awana scouts preschool daycare
    playgroup moms care pastoral counseling counselling support grief bereavement safeguarding safe flower
    flowers coffee shelter fun run walk festival fair bazaar sale auction gala banquet concert recital drive supplies kickoff
    appreciation search foundation trust association presbytery district community`),
  // Denominations and what churches call themselves.
  churches: words(`baptist methodist lutheran presbyterian episcopal catholic orthodox anglican pentecostal
    evangelical reformed united covenant nazarene wesleyan adventist mennonite assembly assemblies
    apostolic charismatic nondenominational`),
  // Headings and the words of office work.
  office: words(`agenda minutes summary update updates reminder reminders schedule schedules calendar plan
    plans planning overview request requests action steps step budget finance finances financial
    statement statements receipt receipts invoice invoices form forms policy policies procedure handbook
    guidelines checklist template draft final attached attachment subject re fwd fw cc bcc attn fyi faq
    rsvp deadline registration signup sign-up rota rotas roster directory database contacts contact
    details information info questions question issue issues task tasks project projects quarter
    quarterly annual monthly weekly daily news newsletter bulletin introduction conclusion appendix
    chapter verse volume balance amount payment payments donation donations gift gifts card cards letter
    letters mobile cell home work national insurance security social tax birthday anniversary date dates event events program programme programs
    programmes series season term semester q1 q2 q3 q4 thanks again welcome`),
  // Products and services people name, and this app's own words.
  products: words(`zoom google gmail docs sheets slides microsoft outlook excel powerpoint onedrive
    sharepoint office365 apple iphone ipad macbook android facebook instagram youtube twitter whatsapp
    messenger telegram slack dropbox venmo paypal zelle stripe mailchimp canva squarespace wordpress wix
    pushpay tithely subsplash breeze churchsuite chrome firefox safari adobe acrobat pdf wifi wi-fi
    bluetooth amazon costco walmart vovo rms zelkwork inbox redactor screenshot checker pre-run agent
    agents prompt terminal copilot chatgpt`),
  // Who, in general, not by name.
  // Words of hymn and prayer titles ("Amazing Grace", "Ave Maria").
  hymns: words(`amazing blessed thou thee thy thine ye hallelujah alleluia hosanna gloria ave kyrie agnus dei
    sanctus magnificat nunc dimittis te deum`),
  general: words(`lord god christ spirit savior saviour lamb almighty heaven friends family families
    parents colleagues neighbours neighbors madam brothers sisters partners donors supporters sponsors us
    join come save sign register celebrate share help learn grow connect discover explore
    everyone everybody folks ladies gentlemen brethren congregants coordinator administrator admin
    secretary treasurer chair chairperson president clerk warden wardens churchwarden verger sexton
    custodian organist musician musicians choir army navy`),
});

// A run cut here is no name on the side before it ("Grace Community
// Church", "Mercy Hospital"): the words name the place or body, and what
// stands before them is that place's name, not a person's.
export const HEAD_AFTER = words(`church churches cathedral chapel basilica abbey priory hospital hospice clinic
  school college university academy seminary institute centre center library museum foundation trust
  fellowship ministries ministry council committee society association conference synod diocese presbytery
  district county bank hotel inn cafe café restaurant market store shop mall station airport stadium arena
  theatre theater lake river heights valley village farm pines retreat camp house`);

// The run after these is a place's name ("Camp Wesley Pines", "Lake
// Junaluska", "St Brigid").
export const HEAD_BEFORE = words(`camp lake mount mt fort port cape saint st santa san los las`);

// Titles: the capitalised word or words after one are a name even alone
// ("Mrs. Lindqvist", "Pastor Okonkwo"). The title stays in the text.
export const TITLES = words(`mr mrs ms miss mx dr rev revd reverend fr father pastor pr deacon deaconess elder
  sister sr brother bro bishop archbishop cardinal canon vicar rector curate chaplain rabbi imam prof
  professor sir dame mother coach`);

// Greetings and sign-offs: one capitalised word after one, before a
// comma, a full stop or the line's end, is a name ("Thanks, Brenda.",
// "Blessings,\nRuth").
export const GREETINGS = words(`hi hello hey dear thanks thank blessings regards cheers love sincerely warmly
  peace best yours congratulations congrats morning evening afternoon`);

// Small words inside a name: "van der Berg", "de la Cruz", "bin Rashid".
export const PARTICLES = words(`van von der den de da del della di du la le ter ten bin ibn al el dos das do y`);

// Words that, opening a sentence, are dropped from the front of a name:
// commands and greetings written before one ("Call Ann Lee", "Visit Ruth
// Ellery").
export const MORE_STARTERS = words(`call tell ask email text remind invite visit contact send let see thank pray
  give bring pick meet phone ring read congratulations congrats happy sorry yes no ok okay note fyi attn re cc per
  sincerely blessings regards cheers love best warmly peace cheers`);

// Letters with full stops that are abbreviations, not initials ("U.S.",
// "P.O.", "A.M.").
export const ABBREVIATIONS = words(`us uk usa eu un po ps pps am pm dc nt ot ad bc ce bce ie eg rsvp asap nb`);

// Name prefixes after which a capital goes on the same name: "McAllister",
// "MacArthur", "DeShawn", "LaToya". Any other capital inside a word makes a
// product's name ("PowerPoint", "YouTube"), no person's.
export const CAPITAL_PREFIXES = words(`mc mac fitz de di da du la le van von st`);

// Words before a number that make it no house number ("Room 12 Prayer
// Circle", "Hymn 245 Way of the Cross").
export const NUMBER_CUES = words(`room rooms hymn hymns psalm psalms chapter chapters verse verses page pages
  table tables row rows pew pews grade grades age ages session sessions week weeks day days year years step
  steps item items order orders no number invoice receipt ticket lesson lessons unit units part parts
  section sections track tracks volume vol level levels group groups team teams class classes stage
  session track`);

// Words before "Drive", "Circle", "Way" and the like that make a
// collection, a group or a phrase, not a street: "Canned Food Drive",
// "Prayer Circle".
export const NOT_STREET = words(`food coat coats toy toys blood book books clothing clothes canned diaper
  diapers shoe shoes sock socks sock supply supplies fund donation prayer sewing quilting knitting drum
  women's men's youth kids circle fun pledge care`);
