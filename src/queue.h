// A first-in first-out list of strings: the directories still to be walked.
#pragma once

/// One element: the queue's own copy of a string and the element after it.
struct queue_node {
    char* data; // allocated with std::malloc by queue_put
    queue_node* next; // the following node, or null for the last one
};

/// The list's handle, owned by the caller; first and last are both null when it is empty.
struct queue {
    queue_node* first;
    queue_node* last;
};

/// Makes q an empty queue; call it once before any other operation.
void queue_init(queue* q);

/// Appends a copy of data; the caller's string is never looked at again.
/// Ends the process with status 1 when there is no memory for the copy.
void queue_put(queue* q, char const* data);

/// Unlinks and returns the first node; its next field means nothing any more.
/// The caller owns the node and its string from then on and releases both
/// with std::free (data first). Only for a queue that is not empty.
queue_node* queue_get(queue* q);

/// 1 when q holds no node, otherwise 0.
int queue_empty(queue* q);
