/*
 * A singly linked list that appends at last and unlinks at first, so strings come back in the
 * order they went in. Both ends are null together when it is empty. Broken preconditions abort,
 * while a failed allocation ends the run with status 1.
 */
#include "queue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/platform.h"

namespace {

// A broken rule of the interface: the condition's text, this file and the
// line of the check, then an abnormal end, as a failed assert would do.
void check(bool holds, char const* condition, unsigned line)
{
    if (holds)
        return;
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", condition, __FILE_NAME__, line);
    // std::abort need not write out buffered output, so the message is flushed first.
    std::fflush(stderr);
    std::abort();
}

void* allocate(std::size_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr) {
        std::fputs(" Out of memory.\n", stderr);
        platform_exit(1);
    }
    return block;
}

} // namespace

void queue_init(queue* q)
{
    check(q != nullptr, "q!=NULL", __LINE__);
    q->first = nullptr;
    q->last = nullptr;
}

void queue_put(queue* q, char const* data)
{
    auto* node = static_cast<queue_node*>(allocate(sizeof(queue_node)));
    check(q != nullptr, "q!=NULL", __LINE__);
    check(data != nullptr, "data!=NULL", __LINE__);
    std::size_t const size = std::strlen(data) + 1;
    node->data = static_cast<char*>(allocate(size));
    std::memcpy(node->data, data, size);
    node->next = nullptr;
    // In an empty queue last is null, so there is no node to link from.
    if (q->first == nullptr)
        q->first = node;
    else
        q->last->next = node;
    q->last = node;
}

queue_node* queue_get(queue* q)
{
    check(q != nullptr, "q!=NULL", __LINE__);
    check(q->first != nullptr, "q->first!=NULL", __LINE__);
    queue_node* node = q->first;
    q->first = node->next;
    // Otherwise last would keep pointing at a node the caller now owns and may free.
    if (q->first == nullptr)
        q->last = nullptr;
    return node;
}

int queue_empty(queue* q)
{
    check(q != nullptr, "q!=NULL", __LINE__);
    return q->first == nullptr ? 1 : 0;
}
