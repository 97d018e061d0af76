// Intrusive doubly linked list for objects that live on the notification path: an element carries
// its own links, so linking and unlinking never allocate. Zeroed memory is an empty list and an
// unlinked element, which suits objects that come from the (zero-filling) heap.
//
// One element may sit in several lists at once through several link members, but in at most one
// list per member. The lists do no locking; their owners guard them.
#pragma once

template <typename T>
struct DexiListLinks {
    T* prev;
    T* next;
    bool linked;
};

template <typename T, DexiListLinks<T> T::*Links>
struct DexiList {
    T* head;
    T* tail;

    bool empty() const { return head == nullptr; }
    T* front() const { return head; }
    T* back() const { return tail; }

    static bool contains(const T* element) { return (element->*Links).linked; }
    static T* next(const T* element) { return (element->*Links).next; }
    static T* prev(const T* element) { return (element->*Links).prev; }

    // Inserts `element` after `position`; a null position inserts at the front.
    void insert_after(T* position, T* element) {
        DexiListLinks<T>& links = element->*Links;
        links.prev = position;
        links.next = position ? (position->*Links).next : head;
        links.linked = true;
        if(links.next) {
            (links.next->*Links).prev = element;
        } else {
            tail = element;
        }
        if(position) {
            (position->*Links).next = element;
        } else {
            head = element;
        }
    }

    void push_back(T* element) { insert_after(tail, element); }

    void remove(T* element) {
        DexiListLinks<T>& links = element->*Links;
        if(links.prev) {
            (links.prev->*Links).next = links.next;
        } else {
            head = links.next;
        }
        if(links.next) {
            (links.next->*Links).prev = links.prev;
        } else {
            tail = links.prev;
        }
        links = {};
    }

    T* pop_front() {
        T* element = head;
        if(element) {
            remove(element);
        }
        return element;
    }
};
