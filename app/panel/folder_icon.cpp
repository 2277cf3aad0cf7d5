// Folder icons by name.
#include "app/panel/folder_icon.h"

#include <QHash>

#include <initializer_list>

namespace app {
namespace {

// Turns a mail folder's name, in any of the listed languages, into an icon number by exact lookup.
// The name lists are flattened into one hash on first use: root names go in first, then the rows
// from top to bottom. Stored names and looked-up names are lower-cased the same way, so letter
// case does not matter. Root names and unknown names both end at kFolderIconAny.
const char* const kRootNames[] = {
    "IPM_SUBTREE", "NON_IPM_SUBTREE", "Top of Personal Folders", "Top of Outlook data file",
    "Personal Folders", "Outlook Data File", "Root - Mailbox", "Root - Public", "Root - Public Folders",
    "Root", "Mailbox", "Public Folders", "Корень", "Корень - Общие", "Корень - Почтовый ящик",
    "Личные папки", "Файл данных Outlook", "Общие папки", "Почтовый ящик", "Persönliche Ordner",
    "Öffentliche Ordner", "Dossiers personnels", "Dossiers publics", "Carpetas personales",
    "Carpetas públicas", "Cartelle personali", "Cartelle pubbliche", "Pastas particulares",
    "Pastas públicas", "Persoonlijke mappen", "Openbare mappen", "Foldery osobiste", "Foldery publiczne",
    "Kişisel Klasörler", "Ortak Klasörler"};

// One icon number with the names that lead to it. In the rows below, 1 goes with incoming mail, 2
// with sent and outgoing mail, 3 with deleted items, 4 with drafts and 5 with junk. An
// initializer_list does not own its elements, so copying a row does not copy its names; they live
// as long as the constant table does.
struct IconRow {
  int icon;
  std::initializer_list<const char*> names;
};

// Rows are tried in this order; the first row holding the name wins. The Persian names keep
// their zero-width non-joiners.
const IconRow kRows[] = {
    {1, {"Inbox", "In Box", "Incoming"}},
    {1, {"Входящие", "Папка входящих"}},
    {1, {"Вхідні"}},
    {1, {"Posteingang", "Eingang"}},
    {1, {"Postvak IN", "Postvak in"}},
    {1, {"Boîte de réception", "Réception"}},
    {1, {"Bandeja de entrada", "Entrada", "Recibidos"}},
    {1, {"Posta in arrivo", "In arrivo"}},
    {1, {"Caixa de entrada", "Entrada"}},
    {1, {"Skrzynka odbiorcza", "Odebrane"}},
    {1, {"Gelen Kutusu", "Gelen"}},
    {1, {"Inkorgen", "Inkorg"}},
    {1, {"Beérkezett üzenetek", "Bejövő üzenetek"}},
    {1, {"Mesaje primite", "Primite"}},
    {1, {"收件箱", "收件匣"}},
    {1, {"علبة الوارد", "البريد الوارد"}},
    {1, {"صندوق ورودی"}},
    {2, {"Sent Items", "Sent", "Sent Mail", "Sent Messages", "Outbox"}},
    {2, {"Отправленные", "Отправленные элементы", "Исходящие"}},
    {2, {"Надіслані", "Надіслані елементи", "Вихідні"}},
    {2, {"Gesendete Elemente", "Gesendete Objekte", "Gesendet", "Postausgang"}},
    {2, {"Verzonden items", "Verzonden", "Postvak UIT", "Postvak uit"}},
    {2, {"Éléments envoyés", "Messages envoyés", "Envoyés", "Boîte d'envoi"}},
    {2, {"Elementos enviados", "Enviados", "Correo enviado", "Bandeja de salida"}},
    {2, {"Posta inviata", "Elementi inviati", "Inviati", "Posta in uscita"}},
    {2, {"Itens enviados", "Enviados", "Correio enviado", "Caixa de saída"}},
    {2, {"Elementy wysłane", "Wysłane", "Skrzynka nadawcza"}},
    {2, {"Gönderilmiş Öğeler", "Gönderilenler", "Giden Kutusu"}},
    {2, {"Skickat", "Skickade objekt", "Utkorgen", "Utkorg"}},
    {2, {"Elküldött elemek", "Elküldöttek", "Postázandó üzenetek"}},
    {2, {"Elemente trimise", "Mesaje trimise", "Trimise"}},
    {2, {"已发送邮件", "已发送", "发件箱"}},
    {2, {"العناصر المرسلة", "البريد المرسل", "علبة الصادر"}},
    {2, {"ارسال شده", "صندوق خروجی"}},
    {3, {"Deleted Items", "Deleted Messages", "Deleted", "Trash", "Bin", "Recycle Bin"}},
    {3, {"Удаленные", "Удалённые", "Удаленные элементы", "Удалённые элементы", "Корзина"}},
    {3, {"Видалені", "Видалені елементи", "Кошик"}},
    {3, {"Gelöschte Elemente", "Gelöschte Objekte", "Gelöscht", "Papierkorb"}},
    {3, {"Verwijderde items", "Verwijderd", "Prullenbak"}},
    {3, {"Éléments supprimés", "Messages supprimés", "Supprimés", "Corbeille"}},
    {3, {"Elementos eliminados", "Eliminados", "Papelera"}},
    {3, {"Posta eliminata", "Elementi eliminati", "Eliminati", "Cestino"}},
    {3, {"Itens excluídos", "Itens eliminados", "Excluídos", "Lixeira", "Lixo"}},
    {3, {"Elementy usunięte", "Usunięte", "Kosz"}},
    {3, {"Silinmiş Öğeler", "Silinenler", "Çöp Kutusu"}},
    {3, {"Borttaget", "Borttagna objekt", "Papperskorgen", "Papperskorg"}},
    {3, {"Törölt elemek", "Töröltek", "Kuka"}},
    {3, {"Elemente șterse", "Mesaje șterse", "Șterse", "Coș de gunoi"}},
    {3, {"已删除邮件", "已删除", "垃圾桶", "回收站"}},
    {3, {"العناصر المحذوفة", "المحذوفات", "المهملات"}},
    {3, {"حذف شده", "زباله\u200Cدان"}},
    {4, {"Drafts", "Draft"}},
    {4, {"Черновики", "Черновик"}},
    {4, {"Чернетки"}},
    {4, {"Entwürfe", "Entwurf"}},
    {4, {"Concepten", "Concept"}},
    {4, {"Brouillons", "Brouillon"}},
    {4, {"Borradores", "Borrador"}},
    {4, {"Bozze", "Bozza"}},
    {4, {"Rascunhos", "Rascunho"}},
    {4, {"Wersje robocze", "Kopie robocze", "Szkice"}},
    {4, {"Taslaklar", "Taslak"}},
    {4, {"Utkast"}},
    {4, {"Piszkozatok", "Piszkozat"}},
    {4, {"Ciorne", "Schițe"}},
    {4, {"草稿", "草稿箱"}},
    {4, {"المسودات", "مسودات"}},
    {4, {"پیش\u200Cنویس\u200Cها", "پیش\u200Cنویس"}},
    {5, {"Junk E-mail", "Junk Email", "Junk E-Mail", "Junk Mail", "Junk", "Spam", "Bulk Mail", "Bulk"}},
    {5, {"Нежелательная почта", "Спам"}},
    {5, {"Небажана пошта", "Спам"}},
    {5, {"Junk-E-Mail", "Junk-Email", "Werbung", "Spam"}},
    {5, {"Ongewenste e-mail", "Ongewenste E-mail", "Ongewenst", "Spam"}},
    {5, {"Courrier indésirable", "Indésirables", "Pourriel", "Spam"}},
    {5, {"Correo no deseado", "Correo electrónico no deseado", "No deseado", "Spam"}},
    {5, {"Posta indesiderata", "Indesiderata", "Spam"}},
    {5, {"Lixo eletrônico", "Lixo eletrónico", "Correio electrónico não solicitado", "Spam"}},
    {5, {"Wiadomości-śmieci", "Wiadomosci-smieci", "Niechciane", "Spam"}},
    {5, {"Gereksiz E-posta", "İstenmeyen E-posta", "İstenmeyen", "Spam"}},
    {5, {"Skräppost", "Spam"}},
    {5, {"Levélszemét", "Spam"}},
    {5, {"Mesaje nedorite", "Nedorite", "Spam"}},
    {5, {"垃圾邮件"}},
    {5, {"البريد غير الهام", "بريد غير مرغوب"}},
    {5, {"هرزنامه"}},
};

// Name -> icon, built once; a root name maps to 0 and shadows any row.
const QHash<QString, int>& Table() {
  // A function-local static is initialised once, even when several threads arrive together, and
  // later calls return the same hash. Building it on first use also keeps the QString work out of
  // program start.
  static const QHash<QString, int> table = [] {
    QHash<QString, int> t;
    // Roots must go in before the rows: the loop below leaves existing keys alone, and that is
    // what gives roots their precedence.
    for (const char* root : kRootNames) t.insert(QString::fromUtf8(root).toLower(), kFolderIconAny);
    for (const IconRow& row : kRows) {
      for (const char* name : row.names) {
        // The literals are read as UTF-8, and accents are not normalised. A folder name with a
        // plain letter, or with a separate combining accent, misses an accented entry unless that
        // spelling is listed too, as "Wiadomosci-smieci" is beside its accented form. The
        // zero-width non-joiners also stay in the key, so a Persian name written without them does
        // not match. Lower-casing merges pairs such as "Postvak IN" and "Postvak in" into one key.
        const QString key = QString::fromUtf8(name).toLower();
        // insert would overwrite an existing value, so the check is what lets the first row win.
        // "Spam" appears in many rows: the first stores 5 and the rest are skipped. The order of
        // rows would matter if one name were listed under two different icons.
        if (!t.contains(key)) t.insert(key, row.icon);
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

// The whole name has to match, not a part of it. " INBOX " is trimmed and lowered to "inbox" and
// gives 1, while "Inbox 2" is not in the table and gives kFolderIconAny. Trimming affects the ends
// alone, so spacing inside a name has to agree with the listed spelling.
int FolderIconForName(const QString& name) {
  const QString key = name.trimmed().toLower();
  // A name that is empty or all blanks is answered here, without building the table.
  if (key.isEmpty()) return kFolderIconAny;
  // The second argument is the answer for a missing key, so a caller cannot tell an unknown name
  // from a root name.
  return Table().value(key, kFolderIconAny);
}

}  // namespace app
