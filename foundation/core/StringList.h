#pragma once

#include "foundation/core/StringItems.h"

#include <QObject>
#include <QString>

// A list of UTF-16 strings, each with an object reference: unsorted, or sorted with a rule for
// duplicates. A list that owns its objects frees them as their entries go. The operations are
// virtual so that a derived list (the thread-safe one) can wrap every one of them.
class TStringList
{
public:
    TStringList() = default;
    explicit TStringList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}
    virtual ~TStringList();
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    // Reading or changing at an index outside 0 .. Count-1 raises EStringListError.
    virtual QString Get(int index) const;
    virtual int GetCount() const;
    virtual QObject* GetObject(int index) const;
    virtual void Put(int index, const QString& s);
    virtual void PutObject(int index, QObject* aObject);
    // -1, 0 or 1; with or without regard to case as CaseSensitive says.
    virtual int CompareStrings(const QString& s1, const QString& s2) const;
    virtual int Add(const QString& s);
    virtual int AddObject(const QString& s, QObject* aObject);
    virtual void Clear();
    virtual void Delete(int index);
    virtual void Exchange(int index1, int index2);
    virtual int IndexOf(const QString& s) const;
    virtual void Insert(int index, const QString& s);
    virtual void InsertObject(int index, const QString& s, QObject* aObject);
    // Binary search of a sorted list: true when found; index is the first equal entry (unless
    // duplicates are accepted) or where s belongs.
    virtual bool Find(const QString& s, int& index) const;

    // name=value lines.
    virtual QString GetName(int index) const;
    virtual QString GetValue(const QString& name) const;
    // An empty value deletes the line.
    virtual void SetValue(const QString& name, const QString& value);
    virtual QString GetValueFromIndex(int index) const;
    virtual void SetValueFromIndex(int index, const QString& value);
    int IndexOfName(const QString& name) const;

    // Every line followed by LineBreak.
    virtual QString GetTextStr() const;
    // Replaces the lines; CR LF, LF and CR each end a line.
    virtual void SetTextStr(const QString& value);
    virtual QString LineBreak() const { return FLineBreak; }
    void SetLineBreak(const QString& value) { FLineBreak = value; }

    int Count() const { return GetCount(); }
    QString Text() const { return GetTextStr(); }
    void SetText(const QString& value) { SetTextStr(value); }

    virtual void Sort();
    bool Sorted() const { return FSorted; }
    virtual void SetSorted(bool value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }
    bool CaseSensitive() const { return FCaseSensitive; }
    virtual void SetCaseSensitive(bool value);
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool value) { FOwnsObjects = value; }

protected:
    // Where AddObject puts s: true with the index to insert at (Count for an unsorted list);
    // false with the index of the equal entry that dupIgnore keeps. dupError raises.
    bool PlaceFor(const QString& s, int& index) const;
    // Stores the entry at index, without any check of order or duplicates.
    virtual void InsertItem(int index, const QString& s, QObject* aObject);

private:
    void CheckIndex(int index, int limit) const;
    // A value is stored by changing its line in place, which a sorted list refuses: refused
    // before a line is added for it, so that the failed change leaves the list as it was.
    void RefuseLineChangeIfSorted(const QString& value) const;

    TStringItems<QString> FItems;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    bool FCaseSensitive = false;
    bool FOwnsObjects = false;
    QString FLineBreak = QStringLiteral("\n");
    QChar FNameValueSeparator = QLatin1Char('=');
};
